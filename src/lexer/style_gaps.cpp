/*
 * Keeps one vector of ranges sorted and free of overlaps, so that ends rise along with starts and
 * a binary search on the end alone finds a range. Every edit has to hold that order, because Find
 * and Within rely on it and do not check. The parenthesis scan stands apart and touches no ranges.
 */
#include "lexer/style_gaps.h"

#include <algorithm>

int CommentStateAfter(const char* text, std::size_t len)
{
    // Scanning backwards lets the first parenthesis met decide: "(a) (b" gives 1 without reading
    // further.
    for (std::size_t i = len; i > 0; --i) {
        const char ch = text[i - 1];
        if (ch == '(')
            return 1;
        if (ch == ')')
            return 0;
    }
    return -1;
}

void StyleGaps::Add(std::size_t start, std::size_t end)
{
    if (start >= end)
        return;
    // First range that ends at or after start: it may touch the new one.
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), start,
                                  [](const Range& r, std::size_t pos) { return r.second < pos; });
    auto last = first;
    // Using <= also joins ranges that merely touch: adding [5, 8) to [0, 5) and [8, 12) leaves [0,
    // 12).
    while (last != m_ranges.end() && last->first <= end) {
        start = std::min(start, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    first = m_ranges.erase(first, last);
    m_ranges.insert(first, Range(start, end));
}

void StyleGaps::Remove(std::size_t start, std::size_t end)
{
    if (start >= end)
        return;
    std::vector<Range> kept;
    // Only one range can be split in two, as [0, 10) without [3, 6) becomes [0, 3) and [6, 10),
    // hence one extra place.
    kept.reserve(m_ranges.size() + 1);
    for (const Range& r : m_ranges) {
        if (r.second <= start || r.first >= end) {
            kept.push_back(r);
            continue;
        }
        if (r.first < start)
            kept.emplace_back(r.first, start);
        if (r.second > end)
            kept.emplace_back(end, r.second);
    }
    m_ranges.swap(kept);
}

void StyleGaps::ClipAt(std::size_t pos)
{
    while (!m_ranges.empty() && m_ranges.back().first >= pos)
        m_ranges.pop_back();
    if (!m_ranges.empty() && m_ranges.back().second > pos)
        m_ranges.back().second = pos;
}

const StyleGaps::Range* StyleGaps::Find(std::size_t pos) const
{
    // First range ending after pos; pos may still lie before its start.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), pos,
                               [](std::size_t p, const Range& r) { return p < r.second; });
    if (it != m_ranges.end() && it->first <= pos)
        return &*it;
    return nullptr;
}

std::vector<StyleGaps::Range> StyleGaps::Within(std::size_t start, std::size_t end) const
{
    std::vector<Range> parts;
    for (const Range& r : m_ranges) {
        if (r.first >= end)
            break;
        const std::size_t a = std::max(r.first, start);
        const std::size_t b = std::min(r.second, end);
        if (a < b)
            parts.emplace_back(a, b);
    }
    return parts;
}
