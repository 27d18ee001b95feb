#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Only the first word can ask for something other than the window; every
// other word, dashed or not, stays a file name as it always was.
TEST(StartRequestTest, OnlyALeadingHelpOrVersionIsAnOption)
{
    const struct
    {
        std::vector<std::string> words;
        StartRequest expected;
    } cases[] = {
        {{}, StartRequest::Window},
        {{"part.ngc"}, StartRequest::Window},
        {{"--help"}, StartRequest::Usage},
        {{"--version"}, StartRequest::Version},
        {{"--help", "part.ngc"}, StartRequest::Usage},
        {{"--version", "--help"}, StartRequest::Version},
        {{"--", "--help"}, StartRequest::Window},
        {{"--", "--version"}, StartRequest::Window},
        {{"part.ngc", "--help"}, StartRequest::Window},
        {{"-h"}, StartRequest::Window},
        {{"--HELP"}, StartRequest::Window},
        {{"--help="}, StartRequest::Window},
        {{"-"}, StartRequest::Window},
        {{""}, StartRequest::Window},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& w : c.words)
            trace += "[" + w + "]";
        SCOPED_TRACE(trace);
        EXPECT_EQ(c.expected, RequestOf(c.words));
    }
}

TEST(StartRequestTest, OnlyTheBareDoubleDashEndsTheOptions)
{
    EXPECT_TRUE(EndsOptions("--"));
    for (const char* word : {"-", "---", "-- ", "--help", ""})
        EXPECT_FALSE(EndsOptions(word)) << "[" << word << "]";
}

// The usage names every form of the command line that the program takes.
TEST(StartRequestTest, UsageNamesEachOptionAndTheVersionItsNumber)
{
    const std::string usage = UsageText();
    for (const char* form : {"veldo [FILE]", "veldo -- FILE", "--help", "--version"})
        EXPECT_NE(std::string::npos, usage.find(form)) << form;
    EXPECT_EQ('\n', usage.back());
    EXPECT_EQ("VELDO 0.1\n", VersionText());
}
