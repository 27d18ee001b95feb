#include "editor/pendingload.h"

#include "common/fillhint.h"
#include "editor/doclimits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

PendingLoad::PendingLoad(const std::function<ILoader*(int room)>& createLoader, const std::string& path)
    : m_path(path), m_started(std::chrono::steady_clock::now()), m_limit(DocumentLimit())
{
    // Sized from the file as it is now; a file that grows meanwhile only
    // makes the document grow along the way. The room beyond it is for
    // typing: a buffer filled to the brim is copied whole at the first
    // keystroke, and untouched room costs no memory. The text and its
    // styles will be written up to the file's size: their pages can be
    // made ready meanwhile.
    struct stat st;
    const long long expected = ::stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                   ? static_cast<long long>(st.st_size)
                                   : 0;
    // A file the editor can't hold is refused before its document's
    // memory is asked for (gigabytes, faulted in ahead of the read).
    if (static_cast<unsigned long long>(expected) > m_limit) {
        m_result.reason = "too large to edit";
        m_finished = true;
        return;
    }
    const long long room = std::min<long long>(static_cast<long long>(m_limit), expected + expected / 8 + 4096);
    {
        const ExpectedFill fill(static_cast<std::size_t>(expected));
        m_loader = createLoader(static_cast<int>(room));
    }
    if (!m_loader) {
        m_result.opened = true;
        m_result.reason = std::strerror(ENOMEM);
        m_finished = true;
        return;
    }
    m_total = static_cast<unsigned long long>(expected);
    try {
        m_reader = std::thread([this] { ReadAll(); });
    } catch (const std::system_error&) {
        ReadAll();  // no thread to be had: the progress shows only once it is done
    }
}

PendingLoad::~PendingLoad()
{
    m_abandoned = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_loader)
        m_loader->Release();
}

void* PendingLoad::Finish(const std::function<void(unsigned long long done, unsigned long long total)>& watch)
{
    while (m_loader) {
        watch(m_done, m_total);
        // Woken at once when the reader is done; in between, often
        // enough for the progress to move smoothly.
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_changed.wait_for(hold, std::chrono::milliseconds(20), [this] { return m_finished; }))
            break;
    }
    if (m_reader.joinable())
        m_reader.join();
    if (!m_result.ok)
        return nullptr;
    ILoader* loader = m_loader;
    m_loader = nullptr;
    return loader->ConvertToDocument();
}

void PendingLoad::ReadAll()
{
    FileReadLimits limits;
    limits.regularOnly = true;
    // A file that grew past the limit since it was measured.
    limits.maxSize = m_limit;
    bool full = false;
    FileReadResult read = ReadFilePieces(
        m_path, limits, [this](std::size_t size) { m_total = size; },
        [this, &full](const char* bytes, std::size_t len) {
            if (full || m_abandoned)
                return;
            // The loader copies the bytes; its signature only lacks const.
            if (m_loader->AddData(const_cast<char*>(bytes), static_cast<int>(len)) != 0)
                full = true;
            m_done += len;
        });
    if (read.ok && full) {
        read.ok = false;
        read.reason = std::strerror(ENOMEM);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_result = std::move(read);
    m_finished = true;
    m_changed.notify_all();
}
