// The whole instrument against its committed golden renders.

#include "GoldenRender.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (GoldenRenders, TheInstrumentSoundsAsCommitted)
{
    setfixtures::TempFolder folder;
    ASSERT_TRUE (golden::writeSets (folder));
    // With TOLVEK_REWRITE_GOLDEN set, the renders are only checked for finite, non-silent output
    // and then written as the new committed excerpts.
    const bool rewrite = std::getenv ("TOLVEK_REWRITE_GOLDEN") != nullptr;
    std::map<std::string, std::vector<float>> committed = golden::read();
    std::map<std::string, std::vector<float>> rendered;
    int exact = 0;
    for (const golden::Case& c : golden::cases())
    {
        SCOPED_TRACE (c.name);
        const std::vector<float> samples = golden::render (c, folder.path);
        float peak = 0.0f;
        for (float s : samples)
        {
            ASSERT_TRUE (std::isfinite (s));
            peak = std::max (peak, std::fabs (s));
        }
        EXPECT_GT (peak, 0.01f) << "the case renders silence";
        rendered[c.name] = golden::excerpt (samples);
        if (rewrite)
            continue;

        // operator[] inserts an empty vector for a case with no committed excerpt, which the size
        // check then reports.
        const std::vector<float>& expected = committed[c.name];
        const std::vector<float>& actual = rendered[c.name];
        ASSERT_EQ (actual.size(), expected.size()) << "no committed excerpt";
        bool same = true;
        for (size_t i = 0; i < actual.size(); ++i)
        {
            // Each sample only has to be close to pass; exact equality is just counted for the
            // summary line, and a case with any inexact sample does not count.
            EXPECT_TRUE (golden::close (actual[i], expected[i])) << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
            same = same && actual[i] == expected[i];
        }
        exact += same ? 1 : 0;
    }
    if (rewrite)
    {
        ASSERT_TRUE (golden::write (rendered));
        std::printf ("rewrote %s\n", golden::filePath().c_str());
        return;
    }
    std::printf ("golden renders: %d of %zu cases equal to the bit\n", exact, golden::cases().size());
}

TEST (GoldenRenders, EveryCaseDiffersFromTheDryRender)
{
    // Each effect alone must be audible in its case, so the table pins it.
    setfixtures::TempFolder folder;
    ASSERT_TRUE (golden::writeSets (folder));
    // Case 3 with its effects removed is the dry reference; only cases with its rate and block
    // size are compared against it.
    golden::Case dry = golden::cases()[3];
    dry.effects = golden::noEffects;
    const std::vector<float> plain = golden::excerpt (golden::render (dry, folder.path));
    for (const golden::Case& c : golden::cases())
    {
        if (c.effects == golden::noEffects || c.rate != dry.rate || c.block != dry.block)
            continue;
        EXPECT_NE (golden::excerpt (golden::render (c, folder.path)), plain) << c.name;
    }
}
