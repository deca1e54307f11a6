/*
 * Queues messages that the library's own threads send, so that only the host's thread relays them.
 * One mutex guards the queue, its byte count, its state and the count of waiting threads. Other
 * threads copy each message and push it, then wake the host. The host's thread swaps out the whole
 * queue and relays it outside the lock. The state decides whether a push is dropped (Closed),
 * queued (Open), or queued without waiting for room (Releasing). The condition variable is
 * notified whenever the queue is emptied or the state changes.
 */
#include "library/library_events.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "diag/log.h"
#include "library/host_callback.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kDroppedAfterRelease[] =
    "library callback from another thread while no library is ready, message dropped";
constexpr char kEventFailed[] = "library callback from another thread failed, message dropped";

struct LibraryEvent {
    std::string topic;
    std::basic_string<QuorvaneChar16> payload;
    // Counts the topic's bytes and the payload's units times the unit size. Terminators and the
    // strings' own overhead are left out.
    std::size_t bytes() const { return topic.size() + payload.size() * sizeof(QuorvaneChar16); }
};

enum class QueueState { Closed, Open, Releasing };

std::mutex queueLock;
std::condition_variable roomMade;
std::deque<LibraryEvent> queued;
std::size_t queuedBytes = 0;
QueueState state = QueueState::Closed;
// Changed only under the lock, around the wait for room, so tests can see threads blocked on a
// full queue.
int waitingForRoom = 0;

// An empty queue is never full, so a 5 MiB message enters an empty queue. The 4 MiB byte count it
// then holds makes the next caller wait.
bool full() {
    return !queued.empty() &&
           (queued.size() >= kMaxQueuedEvents || queuedBytes >= kMaxQueuedEventBytes);
}

void logQuietly(const char* line) noexcept {
    try {
        writeErrorLog(line);
    } catch (...) {
    }
}

std::size_t unitCount(const QuorvaneChar16* text) {
    std::size_t count = 0;
    while (text[count]) ++count;
    return count;
}

}  // namespace

void queueLibraryEvent(const char* topic, const QuorvaneChar16* payload) noexcept {
    try {
        // Copied before the lock is taken: the library's text is its own
        // again as soon as the call returns.
        LibraryEvent event{topic, payload ? std::basic_string<QuorvaneChar16>(payload, unitCount(payload))
                                          : std::basic_string<QuorvaneChar16>()};
        {
            std::unique_lock<std::mutex> hold(queueLock);
            ++waitingForRoom;
            // Returns once there is room, or once the state is no longer Open. Releasing lets a
            // message in even past both limits; Closed drops it below.
            roomMade.wait(hold, [] { return state != QueueState::Open || !full(); });
            --waitingForRoom;
            // Checked after the wait, because the queue may have been closed while this thread
            // waited.
            if (state == QueueState::Closed) {
                hold.unlock();
                logQuietly(kDroppedAfterRelease);
                return;
            }
            queuedBytes += event.bytes();
            queued.push_back(std::move(event));
        }
        platform::sys.wakeHost();
    } catch (...) {
        logQuietly(kEventFailed);
    }
}

void sendLibraryEvents() noexcept {
    std::deque<LibraryEvent> taken;
    {
        const std::lock_guard<std::mutex> hold(queueLock);
        if (queued.empty()) return;
        // Swapping lets the messages be relayed without holding the lock. Threads waiting for room
        // may refill the queue while the host writes.
        taken.swap(queued);
        queuedBytes = 0;
    }
    roomMade.notify_all();
    for (const LibraryEvent& event : taken) {
        try {
            relayTopicMessage(event.topic.c_str(), event.payload.c_str());
        } catch (...) {
            logQuietly(kEventFailed);
        }
    }
}

void openLibraryEvents() {
    const std::lock_guard<std::mutex> hold(queueLock);
    state = QueueState::Open;
}

void releasingLibraryEvents() {
    {
        const std::lock_guard<std::mutex> hold(queueLock);
        // Only an open queue becomes Releasing; a closed one stays closed, so calls keep being
        // dropped.
        if (state == QueueState::Open) state = QueueState::Releasing;
    }
    roomMade.notify_all();
}

void closeLibraryEvents() {
    {
        const std::lock_guard<std::mutex> hold(queueLock);
        state = QueueState::Closed;
    }
    roomMade.notify_all();
}

int threadsWaitingForEventRoom() {
    const std::lock_guard<std::mutex> hold(queueLock);
    return waitingForRoom;
}

void forgetLibraryEvents() {
    {
        const std::lock_guard<std::mutex> hold(queueLock);
        queued.clear();
        queuedBytes = 0;
        state = QueueState::Closed;
    }
    roomMade.notify_all();
}

}  // namespace quorvane
