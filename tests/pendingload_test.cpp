// The load on a second thread, with a loader of the test's own in place of
// the editor control's: the bytes it hands over, what it says when a read
// fails, and that a loader is always either turned into a document or
// released, whatever happens to the load.
#include "editor/pendingload.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// What became of a loader: the bytes it took, and how it ended.
struct LoaderLog
{
    std::string bytes;
    int released = 0;
    int converted = 0;
};

class TestLoader final : public ILoader
{
public:
    // Refuses the bytes (as the control does when memory runs out) once it
    // holds `capacity` of them.
    TestLoader(LoaderLog& log, std::size_t capacity) : m_log(log), m_capacity(capacity) {}

    int Release() override
    {
        ++m_log.released;
        delete this;
        return 0;
    }
    int AddData(char* data, int length) override
    {
        if (m_log.bytes.size() + static_cast<std::size_t>(length) > m_capacity)
            return 1;
        m_log.bytes.append(data, static_cast<std::size_t>(length));
        return 0;
    }
    void* ConvertToDocument() override
    {
        ++m_log.converted;
        LoaderLog* document = &m_log;
        delete this;
        return document;
    }

private:
    LoaderLog& m_log;
    std::size_t m_capacity;
};

class PendingLoadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("pendingload-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = m_dir / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    std::function<ILoader*(int)> Loaders(std::size_t capacity = ~std::size_t(0))
    {
        return [this, capacity](int room) {
            m_room = room;
            return new TestLoader(m_log, capacity);
        };
    }

    fs::path m_dir;
    LoaderLog m_log;
    int m_room = -1;
};

}  // namespace

// A program of several read pieces, NUL and stray bytes among them, arrives
// whole and unchanged; the progress learns the size and ends at it.
TEST_F(PendingLoadTest, HandsOverEveryByteOfTheFile)
{
    std::string program;
    for (int i = 0; program.size() < 1000000; ++i)
        program += "N" + std::to_string(i) + " G01 X1.5\r\n" + (i % 1000 == 0 ? std::string("\0\xB0\n", 3) : "");
    const fs::path file = Write("part.ngc", program);

    PendingLoad load(Loaders(), file.string());
    EXPECT_EQ(file.string(), load.Path());
    unsigned long long lastDone = 0, lastTotal = 0;
    bool backwards = false;
    void* document = load.Finish([&](unsigned long long done, unsigned long long total) {
        backwards |= done < lastDone;
        lastDone = done;
        lastTotal = total;
    });
    ASSERT_EQ(&m_log, document);
    EXPECT_TRUE(load.Result().ok);
    EXPECT_TRUE(m_log.bytes == program) << "got " << m_log.bytes.size() << " of " << program.size() << " bytes";
    EXPECT_EQ(1, m_log.converted);
    EXPECT_EQ(0, m_log.released);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(program.size(), lastTotal);
    // Room to type in beyond the file, so that the first key copies nothing.
    EXPECT_GT(static_cast<std::size_t>(m_room), program.size());
}

// A load that fails gives no document, says why, and releases its loader;
// so does one that nobody takes.
TEST_F(PendingLoadTest, AFailedOrAbandonedLoadReleasesItsLoader)
{
    const fs::path program = Write("part.ngc", std::string(300000, 'G'));
    struct Case
    {
        const char* name;
        fs::path path;
        std::size_t capacity;
        bool finish;
        bool opened;
        const char* reason;  // null: no reason given (the load was not finished)
    };
    const Case cases[] = {
        {"missing file", m_dir / "none.ngc", ~std::size_t(0), true, false, std::strerror(ENOENT)},
        {"a folder", m_dir, ~std::size_t(0), true, false, nullptr},
        {"memory runs out", program, 100000, true, true, std::strerror(ENOMEM)},
        {"nobody takes it", program, ~std::size_t(0), false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log = LoaderLog{};
        {
            PendingLoad load(Loaders(c.capacity), c.path.string());
            if (c.finish) {
                EXPECT_EQ(nullptr, load.Finish([](unsigned long long, unsigned long long) {}));
                EXPECT_FALSE(load.Result().ok);
                EXPECT_FALSE(load.Result().reason.empty());
                if (c.reason) {
                    EXPECT_EQ(c.opened, load.Result().opened);
                    EXPECT_EQ(c.reason, load.Result().reason);
                }
            }
        }
        EXPECT_EQ(0, m_log.converted);
        EXPECT_EQ(1, m_log.released);
    }
}

// Without a loader (the control could not make one) there is nothing to
// read into: the load ends at once, saying memory ran out.
TEST_F(PendingLoadTest, NoLoaderMeansNoMemory)
{
    const fs::path program = Write("part.ngc", "G01\n");
    PendingLoad load([](int) { return static_cast<ILoader*>(nullptr); }, program.string());
    EXPECT_EQ(nullptr, load.Finish([](unsigned long long, unsigned long long) {}));
    EXPECT_TRUE(load.Result().opened);
    EXPECT_EQ(std::strerror(ENOMEM), load.Result().reason);
}
