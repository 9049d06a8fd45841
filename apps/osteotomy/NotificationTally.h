#pragma once

#include <NotificationCenter.h>

#include <vector>

namespace Kol::Tool {

// Counts the deliveries of GeometryChanged, ObjectChanged and BaseNotification about any subject
// on the host's synchronous and asynchronous default centers while it lives.
class NotificationTally {
public:
    struct Counts {
        int sync = 0;
        int async = 0;
    };

    NotificationTally();
    ~NotificationTally();
    NotificationTally(const NotificationTally&) = delete;
    NotificationTally& operator=(const NotificationTally&) = delete;

    // Runs the asynchronous center's queued jobs, then gives the counts since the last call.
    Counts Take();

private:
    Counts counts;
    std::vector<Jask::NotificationCenter::ObserverId> syncObservers;
    std::vector<Jask::NotificationCenter::ObserverId> asyncObservers;
};

} // namespace Kol::Tool
