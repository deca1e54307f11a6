// The test driver calls runPlan through the service worker.
importScripts('session.js');

self.runPlan = (hostName, plan, timeoutMs) =>
  QuorvaneSession.run(chrome.runtime, hostName, plan, timeoutMs);
