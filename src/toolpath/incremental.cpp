#include "toolpath/incremental.h"

#include <algorithm>

namespace toolpath {

void Checkpoints::Edited(std::int64_t first, std::int64_t removed, std::int64_t added) {
    // The state before `first` depends only on the lines above it, so a
    // checkpoint there stays; one inside the replaced lines has no line to
    // belong to any more; those below move with their lines (their states
    // are checked again when a re-run reaches them).
    const std::int64_t end = first + removed, shift = added - removed;
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.line > first && e.line < end) continue;
        if (e.line >= end && e.line > first) {
            e.line += shift;
            // Lines taken out with none in their place bring this one onto
            // the first edited line, whose state is that of the lines above,
            // not the state after the lines that are gone; a re-run would
            // start from it.
            if (e.line == first) continue;
        }
        if (out != i) entries_[out] = std::move(e);
        ++out;
    }
    entries_.resize(out);
}

Rerun Reinterpret(const LineSource& text, Checkpoints& cps, std::int64_t from, std::int64_t dirtyEnd,
                  MotionSink& sink, std::int64_t budgetLines) {
    std::vector<Checkpoints::Entry>& cp = cps.entries_;
    const std::int64_t count = text.LineCount();
    from = std::clamp<std::int64_t>(from, 0, count);

    auto it = std::upper_bound(cp.begin(), cp.end(), from,
                               [](std::int64_t l, const Checkpoints::Entry& e) { return l < e.line; });
    Interpreter in;
    std::int64_t start = 0;
    if (it != cp.begin()) {
        start = std::prev(it)->line;
        in.SetState(std::prev(it)->state);
    }
    std::size_t next = static_cast<std::size_t>(it - cp.begin());
    std::int64_t lastCp = start, run = 0;
    std::string scratch;
    for (std::int64_t l = start; l < count; ++l) {
        if (l > start) {
            if (next < cp.size() && cp[next].line == l) {
                if (l >= dirtyEnd && cp[next].state == in.State()) return {start, l, true};
                cp[next].state = in.State();
                lastCp = l;
                ++next;
            } else if (l - lastCp >= kCheckpointStride ||
                       (budgetLines >= 0 && run >= budgetLines)) {
                cp.insert(cp.begin() + static_cast<std::ptrdiff_t>(next), Checkpoints::Entry{l, in.State()});
                lastCp = l;
                ++next;
            }
            if (budgetLines >= 0 && run >= budgetLines) return {start, l, false};
        }
        const std::string_view s = text.Line(l, scratch);
        in.Line(l, s.data(), s.size(), sink);
        ++run;
    }
    // Checkpoints past the end belong to lines that are gone, and one at
    // the end itself (the lines below it taken out) to no line.
    next = std::min(next, static_cast<std::size_t>(
        std::lower_bound(cp.begin(), cp.end(), count,
                         [](const Checkpoints::Entry& e, std::int64_t l) { return e.line < l; }) - cp.begin()));
    cp.erase(cp.begin() + static_cast<std::ptrdiff_t>(next), cp.end());
    return {start, count, true};
}

}  // namespace toolpath
