#include "cli/Batch.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/BatchPlan.h"
#include "cli/BatchProgress.h"
#include "cli/BracketGrouping.h"
#include "cli/CliMain.h"
#include "cli/CliOptions.h"
#include "hdr/ExposureMetadata.h"
#include "hdr/JpegDecoder.h"
#include "pipeline/Controls.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/PreviewPipeline.h"

namespace morvik::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* Program = "morvik-hdr-cli";
constexpr const char* Prefix = "morvik-hdr-cli: ";

// One bracket of the folder that this run takes.
struct TBracketJob {
    std::size_t Number = 0;  // 1-based, in the folder's order of brackets
    std::vector<std::string> Files;
    std::string Output;  // OUT_DIR/<first file's stem>.jpg or .bmp
    std::string Hdr;     // OUT_DIR/<stem>.exr or .hdr with --hdr-ext, else empty
    std::string Clash;   // not empty: the output is already another bracket's (its number and files)
};

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

// "[3/20] a.jpg b.jpg c.jpg"
std::string BracketText(const TBracketJob& job, std::size_t brackets) {
    std::string text = "[";
    text += std::to_string(job.Number);
    text += '/';
    text += std::to_string(brackets);
    text += ']';
    for (const std::string& file : job.Files) {
        text += ' ';
        text += FileName(file);
    }
    return OneLine(text);
}

std::string WithoutPrefix(const std::string& line) {
    return line.rfind(Prefix, 0) == 0 ? line.substr(std::strlen(Prefix)) : line;
}

// The notes a bracket wrote on standard error (its one-line messages), each on a line of its own
// naming the bracket; and the last of them, which for a failed bracket says why.
struct TNotes {
    std::string Lines;
    std::string Last;
};
TNotes NotesOf(const std::string& captured, const std::string& bracket, bool dropLast) {
    std::vector<std::string> lines;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    TNotes notes;
    if (!lines.empty()) notes.Last = WithoutPrefix(lines.back());
    if (dropLast && !lines.empty()) lines.pop_back();
    for (const std::string& line : lines) notes.Lines += Prefix + bracket + ": " + WithoutPrefix(line) + "\n";
    return notes;
}

bool StandardErrorIsTerminal(const std::ostream& err) { return &err == &std::cerr && ::isatty(STDERR_FILENO) == 1; }

// How many of the largest of these brackets the memory the system can still give holds at once,
// from the sizes their first files declare (the load's own estimate of its peak); 0 when the
// system does not say or no size can be read.
std::size_t BracketsMemoryHolds(const std::vector<const TBracketJob*>& jobs, const TCliOptions& options) {
    const std::int64_t available = AvailableMemoryBytes();
    if (available <= 0) return 0;
    std::int64_t largest = 0;
    for (const TBracketJob* job : jobs) {
        TJpegInfo info;
        if (!ReadJpegInfo(job->Files.front(), info) || info.Width <= 0 || info.Height <= 0) continue;
        TLoadShape shape;
        shape.Width = info.Width;
        shape.Height = info.Height;
        shape.Exposures = int(job->Files.size());
        // --step auto: the step of each bracket is known only when it runs; the field's default.
        shape.WholePictures = options.Align || options.Deghost;
        shape.ExposureStep = ClampExposureStep(float(options.StepAuto ? ExposureStepField.Default : options.Step));
        for (const std::string& file : job->Files) {
            std::error_code error;
            const std::uintmax_t bytes = fs::file_size(file, error);
            if (!error) shape.FileBytes += std::int64_t(bytes);
        }
        largest = std::max(largest, options.Look == TLook::Natural ? NaturalLoadPeakBytes(shape) : LoadPeakBytes(shape));
    }
    if (largest <= 0) return 0;
    return std::size_t(std::max<std::int64_t>(1, available / largest));
}

}  // namespace

std::vector<std::size_t> ShardBrackets(std::size_t brackets, int index, int count) {
    std::vector<std::size_t> taken;
    for (std::size_t k = std::size_t(index - 1); k < brackets; k += std::size_t(count)) taken.push_back(k);
    return taken;
}

std::string PrepareOutputFolder(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        error.clear();
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder, error))
            return folder + ": cannot make the output folder" + (error ? ": " + error.message() : std::string());
    }
    // Whether a file can be made there: a name of its own, removed at once.
    std::string probe = (fs::path(folder) / ".morvik-batch-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return folder + ": cannot write in the output folder: " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

int RunBatch(const TCliOptions& options, std::ostream& out, std::ostream& err) {
    const TBatchOptions& batch = options.Batch;
    const double start = ClockSeconds();

    std::vector<std::string> files;
    std::string problem;
    if (!ListJpegFiles(batch.InDir, files, problem)) {
        err << Prefix << OneLine(problem) << "\n";
        return 1;
    }
    if (files.empty()) {
        err << Prefix << OneLine(batch.InDir) << ": no JPEG files (.jpg, .jpeg) in the folder\n";
        return 1;
    }
    {
        // Pictures among the exposures would replace them (a.jpg for a.jpg, ...) or be taken for
        // exposures by the next run.
        std::error_code error;
        if (fs::equivalent(batch.InDir, batch.OutDir, error)) {
            err << Prefix << "--out " << OneLine(batch.OutDir) << " is the folder of the exposures; give another one\n";
            return 2;
        }
    }
    if (const std::string why = PrepareOutputFolder(batch.OutDir); !why.empty()) {
        err << Prefix << OneLine(why) << "\n";
        return 1;
    }

    TGrouping grouping;
    if (batch.Group > 0) {
        grouping = GroupByCount(files.size(), std::size_t(batch.Group));
    } else {
        std::vector<TFrameTiming> timings;
        timings.reserve(files.size());
        for (const std::string& file : files) timings.push_back(FrameTimingOf(ReadExposureMetadata(file)));
        grouping = GroupByMetadata(timings);
    }

    // Every bracket of the folder gets its outputs, in the folder's order, so that the shards agree
    // on them; a bracket whose output another one already has fails rather than overwrite it.
    std::vector<TBracketJob> jobs(grouping.Brackets.size());
    std::map<std::string, std::size_t> owners;  // output -> bracket number
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        TBracketJob& job = jobs[k];
        job.Number = k + 1;
        for (std::size_t i : grouping.Brackets[k]) job.Files.push_back(files[i]);
        const std::string stem = fs::path(job.Files.front()).stem().string();
        job.Output = (fs::path(batch.OutDir) / (stem + (batch.Bmp ? ".bmp" : ".jpg"))).string();
        if (!batch.HdrExt.empty()) job.Hdr = (fs::path(batch.OutDir) / (stem + "." + batch.HdrExt)).string();
        const auto [owner, fresh] = owners.emplace(job.Output, job.Number);
        if (!fresh) job.Clash = "its output " + job.Output + " is bracket " + std::to_string(owner->second) + "'s";
    }
    const std::size_t brackets = jobs.size();

    const std::vector<std::size_t> taken = ShardBrackets(brackets, batch.ShardIndex, batch.ShardCount);
    const bool bar = batch.Progress == TProgressStyle::Bar ||
                     (batch.Progress == TProgressStyle::Auto && StandardErrorIsTerminal(err));
    TBatchProgress progress(err, bar, taken.size());
    if (!grouping.WithoutMetadata.empty()) {
        const std::size_t n = grouping.WithoutMetadata.size();
        progress.Line(Prefix + std::to_string(n) + (n == 1 ? " file" : " files") + " without exposure data left out (" +
                      OneLine(FileName(files[grouping.WithoutMetadata.front()])) + (n > 1 ? ", ..." : "") +
                      "); --group N makes brackets of N files by name");
    }

    std::vector<const TBracketJob*> toRun;
    for (std::size_t k : taken) {
        const TBracketJob& job = jobs[k];
        std::error_code error;
        const bool exists = fs::exists(job.Output, error) && (job.Hdr.empty() || fs::exists(job.Hdr, error));
        if (!job.Clash.empty())
            progress.Finished(TBatchProgress::Failed,
                              Prefix + BracketText(job, brackets) + ": failed: " + OneLine(job.Clash), "");
        else if (exists && !batch.Overwrite)
            progress.Finished(TBatchProgress::Skipped,
                              Prefix + BracketText(job, brackets) + ": skipped, " + OneLine(job.Output) + " exists",
                              "");
        else
            toRun.push_back(&job);
    }

    // A pool of workers, each taking the next bracket and running it on its share of the cores.
    const std::size_t memoryHolds = BracketsMemoryHolds(toRun, options);
    const TBatchPlan plan = PlanBatch(toRun.size(), omp_get_max_threads(), batch.Jobs, memoryHolds);
    if (memoryHolds > 0 && plan.Workers() == memoryHolds &&
        PlanBatch(toRun.size(), omp_get_max_threads(), batch.Jobs).Workers() > memoryHolds)
        progress.Line(Prefix + std::string("memory holds ") + std::to_string(memoryHolds) +
                      (memoryHolds == 1 ? " bracket" : " brackets") + " at once");
    std::atomic<std::size_t> next{0};
    auto work = [&](int threads) {
        omp_set_num_threads(threads);
        for (std::size_t j; (j = next.fetch_add(1)) < toRun.size();) {
            const TBracketJob& job = *toRun[j];
            const std::string name = BracketText(job, brackets);
            TCliOptions single = options;
            single.Batch = TBatchOptions{};
            single.Exposures = job.Files;
            single.Output = job.Output;
            single.HdrOutput = job.Hdr;  // --hdr-ext: the single command's --hdr
            const double t0 = ClockSeconds();
            std::ostringstream singleOut, singleErr;
            int status = 1;
            try {
                status = RunOneBracket(single, singleOut, singleErr);
            } catch (const std::exception& e) {
                singleErr << Prefix << e.what() << "\n";
            } catch (...) {
                singleErr << Prefix << "unexpected error\n";
            }
            const TNotes notes = NotesOf(singleErr.str(), name, status != 0);
            if (status == 0) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.2f", ClockSeconds() - t0);
                progress.Finished(TBatchProgress::Done,
                                  Prefix + name + " -> " + OneLine(job.Output) + ": done in " + seconds + " s",
                                  notes.Lines);
            } else {
                progress.Finished(TBatchProgress::Failed,
                                  Prefix + name + ": failed: " + OneLine(notes.Last.empty() ? "unknown error" : notes.Last),
                                  notes.Lines);
            }
        }
    };
    if (!toRun.empty()) {
        // The workers, and the bar's clock kept going while they run.
        std::mutex lock;
        std::condition_variable ended;
        std::size_t running = plan.Workers();
        std::vector<std::thread> pool;
        for (int threads : plan.Threads)
            pool.emplace_back([&, threads] {
                work(threads);
                std::lock_guard<std::mutex> hold(lock);
                --running;
                ended.notify_all();
            });
        {
            std::unique_lock<std::mutex> hold(lock);
            while (!ended.wait_for(hold, std::chrono::seconds(1), [&] { return running == 0; })) progress.Tick();
        }
        for (std::thread& worker : pool) worker.join();
    }
    progress.End();

    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", ClockSeconds() - start);
    out << "batch";
    if (batch.ShardCount > 1)
        out << " shard " << batch.ShardIndex << "/" << batch.ShardCount << ": " << taken.size() << " of " << brackets
            << " brackets";
    else
        out << ": " << brackets << (brackets == 1 ? " bracket" : " brackets");
    out << ": " << progress.Count(TBatchProgress::Done) << " done, " << progress.Count(TBatchProgress::Skipped)
        << " skipped, " << progress.Count(TBatchProgress::Failed) << " failed";
    if (!grouping.WithoutMetadata.empty()) out << ", " << grouping.WithoutMetadata.size() << " files left out";
    out << " in " << seconds << " s";
    if (!toRun.empty()) {
        const int least = plan.Threads.back(), most = plan.Threads.front();
        out << " (" << plan.Workers() << (plan.Workers() == 1 ? " bracket" : " brackets") << " at once, "
            << (least == most ? std::to_string(most) : std::to_string(least) + " or " + std::to_string(most))
            << (most == 1 ? " thread" : " threads") << " each)";
    }
    out << "\n";
    return progress.Count(TBatchProgress::Failed) > 0 ? 1 : 0;
}

}  // namespace morvik::cli
