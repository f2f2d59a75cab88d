/*
 * Writes a batch's progress to one stream that the workers share. Whole lines go out under Lock_,
 * between a Clear and a Draw, so that text from several workers does not mix with the bar.
 */
#include "cli/BatchProgress.h"

#include <cstdio>

#include "pipeline/PreviewPipeline.h"

namespace morvik::cli {

TBatchProgress::TBatchProgress(std::ostream& err, bool bar, std::size_t total)
    : Err_(err), Bar_(bar), Total_(total), Start_(ClockSeconds()) {
    std::lock_guard<std::mutex> lock(Lock_);
    Draw();
}

// Called with Lock_ held, like Draw; neither may take it again, as std::mutex does not nest.
void TBatchProgress::Clear() {
    if (Bar_) Err_ << "\r\033[K";
}

// [##########----------]  7/20 brackets, 1 failed, 2 skipped, 0:42
void TBatchProgress::Draw() {
    if (!Bar_) return;
    constexpr std::size_t Width = 30;
    const std::size_t over = Counts_[Done] + Counts_[Skipped] + Counts_[Failed];
    // 7 of 20 gives 7 * 30 / 20 = 10 marks; a total of 0 shows a full bar instead of dividing by
    // zero.
    const std::size_t filled = Total_ == 0 ? Width : over * Width / Total_;
    const long seconds = long(ClockSeconds() - Start_);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%ld:%02ld", seconds / 60, seconds % 60);
    Err_ << "\r[" << std::string(filled, '#') << std::string(Width - filled, '-') << "] " << over << "/" << Total_
         << " brackets";
    if (Counts_[Failed] > 0) Err_ << ", " << Counts_[Failed] << " failed";
    if (Counts_[Skipped] > 0) Err_ << ", " << Counts_[Skipped] << " skipped";
    // The erase after the clock removes what a longer earlier bar left behind.
    Err_ << ", " << clock << "\033[K" << std::flush;
}

void TBatchProgress::Finished(TOutcome outcome, const std::string& line, const std::string& notes) {
    std::lock_guard<std::mutex> lock(Lock_);
    ++Counts_[outcome];
    Clear();
    if (!Bar_ || outcome == Failed) Err_ << line << "\n";
    Err_ << notes;
    Draw();
}

void TBatchProgress::Line(const std::string& line) {
    std::lock_guard<std::mutex> lock(Lock_);
    Clear();
    Err_ << line << "\n";
    Draw();
}

void TBatchProgress::Tick() {
    std::lock_guard<std::mutex> lock(Lock_);
    Draw();
}

void TBatchProgress::End() {
    std::lock_guard<std::mutex> lock(Lock_);
    Clear();
    Err_ << std::flush;
}

}  // namespace morvik::cli
