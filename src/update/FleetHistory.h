#pragma once

#include "update/UpdateRunner.h"

#include <memory>
#include <vector>

// Records one update of several registers in the update history: it watches each register's
// messages and progress to learn when that register's update ended, and at the end writes one
// history row per register from its report. A central account that may not write the history
// gets one warning per run, and the update goes on.
namespace update {

class FleetRecording
{
public:
    explicit FleetRecording(const std::vector<FleetMember *> &members);
    ~FleetRecording();
    FleetRecording(const FleetRecording &) = delete;
    FleetRecording &operator=(const FleetRecording &) = delete;

    // Sets each member's started/finished and writes the history.
    void finish();

private:
    struct TimedRelay;
    std::vector<FleetMember *> m_members;
    std::vector<std::unique_ptr<TimedRelay>> m_relays;
    bool m_finished = false;
};

} // namespace update
