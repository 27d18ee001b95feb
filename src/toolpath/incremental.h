// Interpretation that resumes from checkpoints, as the colouring keeps line
// states: after an edit only the lines from the checkpoint before it up to
// the first later checkpoint whose state came out unchanged run again.
#ifndef VELDO_TOOLPATH_INCREMENTAL_H
#define VELDO_TOOLPATH_INCREMENTAL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolpath/motion.h"

namespace toolpath {

class LineSource {                    // what the text looks like now; implemented by the view over the editor or a snapshot
public:
    virtual ~LineSource() = default;
    virtual std::int64_t LineCount() const = 0;
    virtual std::string_view Line(std::int64_t line, std::string& scratch) const = 0;   // without its line end
};

struct Rerun { std::int64_t firstLine, endLine; bool done = true; };  // the lines whose moves and marks were sent anew: the view drops what it had for [firstLine, endLine) in the new numbering and takes what the sink got
// done is false when the budget ran out first: a checkpoint is then kept at
// endLine, and a later call with from = endLine and the same dirtyEnd goes on
// where this one stopped.


// A checkpoint every this many lines keeps a re-run after an edit to about
// twice as many lines, at a few bytes of state each.
constexpr std::int64_t kCheckpointStride = 1024;

class Checkpoints {                   // the modal state before every kCheckpointStride-th line (stride chosen by the core)
public:
    struct Entry { std::int64_t line; ModalState state; };

    void Clear() { entries_.clear(); }
    // Lines [first, first+removed) were replaced by `added` lines: checkpoints after them shift; those inside are dropped.
    void Edited(std::int64_t first, std::int64_t removed, std::int64_t added);

    std::size_t Size() const { return entries_.size(); }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    friend Rerun Reinterpret(const LineSource&, Checkpoints&, std::int64_t, std::int64_t, MotionSink&, std::int64_t);
    std::vector<Entry> entries_;      // sorted by line; line 0 is never kept (its state is the program start's)
};

// Interprets from the checkpoint at or before `from` until the state before a checkpoint line at or past `dirtyEnd` equals the one kept there (or the text ends, or `budgetLines` were run: then Rerun says how far it got and a later call goes on).
Rerun Reinterpret(const LineSource& text, Checkpoints& cps, std::int64_t from, std::int64_t dirtyEnd, MotionSink& sink, std::int64_t budgetLines = -1);

}  // namespace toolpath

#endif
