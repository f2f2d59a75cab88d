// What a batch shows while it runs, on standard error: a bar redrawn in place on a terminal, or one
// line per bracket for a log. Lines (failures, notes) go above the bar. Safe to call from the
// workers at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>

namespace morvik::cli {

class TBatchProgress {
public:
    // `total`: the brackets this run takes; `bar`: draw the bar rather than write a line for each.
    TBatchProgress(std::ostream& err, bool bar, std::size_t total);

    bool ShowsBar() const { return Bar_; }

    // A bracket is over: done (0), skipped (1) or failed (2), with the line that says so (written
    // in line mode; with the bar only failures are written) and the notes it wrote (always written).
    enum TOutcome { Done, Skipped, Failed };
    void Finished(TOutcome outcome, const std::string& line, const std::string& notes);

    // A line outside any bracket, above the bar.
    void Line(const std::string& line);

    // Redraws the bar, for its clock.
    void Tick();

    // Clears the bar.
    void End();

    std::size_t Count(TOutcome outcome) const { return Counts_[outcome]; }

private:
    void Clear();
    void Draw();

    std::ostream& Err_;
    const bool Bar_;
    const std::size_t Total_;
    std::size_t Counts_[3] = {0, 0, 0};
    double Start_;
    std::mutex Lock_;
};

}  // namespace morvik::cli
