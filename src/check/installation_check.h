// The chain a browser follows to start the installed host, link by link.
#pragma once

namespace quorvane {

// Checks, for the running executable's flavour, and reports one line for
// each link ("ok:", "note:", "warning:" or "error:", then the link and what
// was found; for a broken link also how to mend it and what the browser
// says when an extension connects):
//   registration  each place the browsers look (registrationPlaces) names
//                 the installation's manifest;
//   manifest      readable, valid JSON, an object whose "name" is the
//                 flavour's host name and whose "type" is "stdio";
//   executable    its "path" names the installed executable (or a staged
//                 update), which exists and may be run; on a system whose
//                 browsers need an absolute path, it is one;
//   allowed ids   the flavour's list is there, not empty, each entry well
//                 formed; ids of the built-in templates are a warning;
//   library       present (a missing one is a note: the extension sends it),
//                 loadable and exporting _initLibrary, which is not called;
//   log folder    writable.
// Ends with a "result:" line. True when no link is broken: warnings and
// notes aside, a browser can start the host and the host can work.
bool checkInstallation();

}  // namespace quorvane
