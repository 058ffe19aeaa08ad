// The embedded images and the knob's two vector shapes.
#include <gtest/gtest.h>

#include "PluginArtwork.h"
#include "PluginEditorShapes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
// One embedded image, with its resource bytes and the size its file must decode to.
struct ImageCase
{
    const char* file;
    const char* data;
    int size;
    int width, height;
};

// The order is relied on: the later tests take entries 2, 3 and 4 as button off, button on and
// fader cap.
std::vector<ImageCase> imageCases()
{
    return {
        { "name.png", resource_keyGuiComponent_name_png, resource_keyGuiComponent_name_pngSize, 459, 73 },
        { "quarm.png", resource_keyGuiComponent_quarm_png, resource_keyGuiComponent_quarm_pngSize, 71, 29 },
        { "buttonOff.png", resource_keyGuiComponent_buttonOff_png, resource_keyGuiComponent_buttonOff_pngSize, 50, 50 },
        { "buttonOn.png", resource_keyGuiComponent_buttonOn_png, resource_keyGuiComponent_buttonOn_pngSize, 50, 50 },
        { "vsb.png", resource_keyGuiComponent_vsb_png, resource_keyGuiComponent_vsb_pngSize, 57, 102 },
    };
}

// Decodes through the image cache, so a second decode of the same bytes can return the cached
// image. An undecodable block gives an invalid Image.
juce::Image decode (const ImageCase& c) { return juce::ImageCache::getFromMemory (c.data, c.size); }

struct PathCounts
{
    int moves = 0, lines = 0, quadratics = 0, cubics = 0, closes = 0;
};

// Each element the iterator yields adds to exactly one of the five counters, one per element type.
PathCounts countCommands (const juce::Path& path)
{
    PathCounts counts;
    juce::Path::Iterator it (path);
    while (it.next())
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: ++counts.moves; break;
            case juce::Path::Iterator::lineTo: ++counts.lines; break;
            case juce::Path::Iterator::quadraticTo: ++counts.quadratics; break;
            case juce::Path::Iterator::cubicTo: ++counts.cubics; break;
            case juce::Path::Iterator::closePath: ++counts.closes; break;
        }
    }
    return counts;
}
} // namespace

TEST (EditorArtwork, ImagesDecodeToTheirSizesWithAlpha)
{
    for (const auto& c : imageCases())
    {
        SCOPED_TRACE (c.file);
        const juce::Image image = decode (c);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}

TEST (EditorArtwork, CommittedFilesAreEightBitRgbaNotInterlaced)
{
    for (const auto& c : imageCases())
    {
        SCOPED_TRACE (c.file);
        // The committed file under the source tree's Resources folder, compared with the bytes
        // built into the binary.
        const juce::File file = juce::File (TOLVEK_SOURCE_DIR).getChildFile ("Resources").getChildFile (c.file);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The embedded block is the file itself.
        ASSERT_EQ ((int) bytes.getSize(), c.size);
        EXPECT_EQ (std::memcmp (bytes.getData(), c.data, bytes.getSize()), 0);

        const auto* b = static_cast<const unsigned char*> (bytes.getData());
        // The PNG layout: an 8-byte signature, then the IHDR length and type at offset 12, width
        // at 16, height at 20 (both big-endian), bit depth at 24, colour type at 25 and interlace
        // method at 28. So 29 bytes reach the last field read.
        ASSERT_GE (bytes.getSize(), (size_t) 29);
        EXPECT_EQ (std::memcmp (b + 12, "IHDR", 4), 0);
        EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (b + 16), c.width);
        EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (b + 20), c.height);
        EXPECT_EQ (b[24], 8); // bit depth
        EXPECT_EQ (b[25], 6); // truecolour with alpha
        EXPECT_EQ (b[28], 0); // not interlaced
    }
}

TEST (EditorArtwork, ButtonFacesDifferOnlyInTheLamp)
{
    const auto cases = imageCases();
    // Entries 2 and 3 of imageCases are buttonOff.png and buttonOn.png, both 50 by 50, the loop's
    // bounds.
    const juce::Image off = decode (cases[2]);
    const juce::Image on = decode (cases[3]);
    ASSERT_TRUE (off.isValid() && on.isValid());

    // The lamp sits in the top band's centre; everything else is the same face.
    const juce::Rectangle<int> lampArea (18, 2, 15, 14);
    int lampDifferences = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
        {
            const juce::Colour a = off.getPixelAt (x, y);
            const juce::Colour b = on.getPixelAt (x, y);
            // Pixels are compared on their exact ARGB value. Outside the lamp area the first
            // differing pixel stops the test and reports its position.
            const bool same = a.getARGB() == b.getARGB();
            if (lampArea.contains (x, y))
                lampDifferences += same ? 0 : 1;
            else
                ASSERT_TRUE (same) << "at " << x << ", " << y;
        }
    // More than 20 differing pixels means the lamp itself changes, not a stray pixel or two.
    EXPECT_GT (lampDifferences, 20);

    // Lit: orange; unlit: near black.
    const juce::Colour lit = on.getPixelAt (25, 9);
    // Both sample points lie inside lampArea, which spans x 18 to 32 and y 2 to 15.
    const juce::Colour dark = off.getPixelAt (26, 10);
    EXPECT_GT (lit.getRed(), 170);
    EXPECT_GT (lit.getRed(), lit.getBlue() + 60);
    // A channel sum under 120 means about 40 or less per channel.
    EXPECT_LT (dark.getRed() + dark.getGreen() + dark.getBlue(), 120);
}

TEST (EditorArtwork, FaderCapIsOpaqueWithABrightIndexLine)
{
    // Entry 4 is vsb.png, 57 by 102.
    const juce::Image cap = decode (imageCases()[4]);
    int brightestRow = -1;
    float brightest = 0.0f;
    for (int y = 0; y < cap.getHeight(); ++y)
    {
        for (int x = 0; x < cap.getWidth(); ++x)
            ASSERT_EQ (cap.getPixelAt (x, y).getAlpha(), 255);
        // Brightness is read down column 28, the middle of the 57-pixel width. A strict comparison
        // keeps the upper row on a tie, and every pixel of each row is first required to be fully
        // opaque.
        const float b = cap.getPixelAt (28, y).getBrightness();
        if (b > brightest)
        {
            brightest = b;
            brightestRow = y;
        }
    }
    // Row 50 of 102, within one row: the index line sits at the cap's vertical middle.
    EXPECT_NEAR (brightestRow, 50, 1);
    EXPECT_GT (brightest, 0.9f);
}

TEST (EditorArtwork, KnobBodyIsOneClosedOutlineOfCubics)
{
    // The blob's length and its first and last marker bytes are pinned, so regenerated shape data
    // fails here before the geometry checks.
    EXPECT_EQ (sizeof (pathData), (size_t) 564);
    EXPECT_EQ (pathData[0], 'n');
    EXPECT_EQ (pathData[1], 'm');
    EXPECT_EQ (pathData[560], 'c');
    EXPECT_EQ (pathData[561], 'e');

    juce::Path body;
    body.loadPathFromData (pathData, sizeof (pathData));
    EXPECT_TRUE (body.isUsingNonZeroWinding());

    // One subpath of 22 cubic segments closed once, with no straight or quadratic pieces.
    const PathCounts counts = countCommands (body);
    EXPECT_EQ (counts.moves, 1);
    EXPECT_EQ (counts.cubics, 22);
    EXPECT_EQ (counts.closes, 1);
    EXPECT_EQ (counts.lines + counts.quadratics, 0);

    const auto bounds = body.getBounds();
    EXPECT_NEAR (bounds.getX(), 31.5f, 1e-4f);
    EXPECT_NEAR (bounds.getY(), 37.58f, 1e-4f);
    EXPECT_NEAR (bounds.getRight(), 109.4f, 1e-4f);
    EXPECT_NEAR (bounds.getBottom(), 114.3f, 1e-4f);
}

TEST (EditorArtwork, KnobBodyHasEightLobesBetweenNotches)
{
    juce::Path body;
    body.loadPathFromData (pathData, sizeof (pathData));
    // A fixed point in the path's coordinates that all radii are measured from.
    const juce::Point<float> centre (72.4f, 76.9f);

    // Radius round the outline, finely sampled: eight maxima (lobes).
    juce::Path flat;
    flat.addPath (body);
    std::vector<float> radii;
    const float length = flat.getLength();
    // 720 points spaced evenly by length along the flattened outline, from its start round to just
    // before it.
    for (int i = 0; i < 720; ++i)
        radii.push_back (flat.getPointAlongPath (length * (float) i / 720.0f).getDistanceFrom (centre));

    int lobes = 0;
    float smallest = 1e9f, largest = 0.0f;
    const int n = (int) radii.size();
    for (int i = 0; i < n; ++i)
    {
        smallest = std::min (smallest, radii[(size_t) i]);
        largest = std::max (largest, radii[(size_t) i]);
        // A lobe spans 45 degrees (90 samples): look 10 degrees each way.
        const float before = radii[(size_t) ((i + n - 20) % n)];
        const float after = radii[(size_t) ((i + 20) % n)];
        // A peak must exceed the samples 20 places away on each side by 0.5 and be at least as
        // large as every sample in between. Indices wrap modulo n, so a lobe that straddles the
        // outline's start is still found.
        bool isPeak = radii[(size_t) i] > before + 0.5f && radii[(size_t) i] > after + 0.5f;
        for (int k = 1; k <= 20 && isPeak; ++k)
            isPeak = radii[(size_t) i] >= radii[(size_t) ((i + k) % n)] && radii[(size_t) i] >= radii[(size_t) ((i + n - k) % n)];
        lobes += isPeak ? 1 : 0;
    }
    EXPECT_EQ (lobes, 8);
    // The lobes' outer radius lies between 36 and 42, and the notches' inner radius between 31 and
    // 35.
    EXPECT_GT (largest, 36.0f);
    EXPECT_LT (largest, 42.0f);
    EXPECT_GT (smallest, 31.0f);
    EXPECT_LT (smallest, 35.0f);
}

TEST (EditorArtwork, RingIsACircleTracedInSteps)
{
    EXPECT_EQ (sizeof (pathCircle), (size_t) 1165);
    EXPECT_EQ (pathCircle[0], 'n');
    EXPECT_EQ (pathCircle[1162], 'e');

    juce::Path ring;
    ring.loadPathFromData (pathCircle, sizeof (pathCircle));
    EXPECT_TRUE (ring.isUsingNonZeroWinding());

    const PathCounts counts = countCommands (ring);
    EXPECT_EQ (counts.moves, 1);
    // The ring is drawn only with straight lines and is never closed: one move and 128 lines.
    EXPECT_EQ (counts.lines, 128);
    EXPECT_EQ (counts.closes + counts.cubics + counts.quadratics, 0);

    // Recompute every point: the top point, 127 steps of 0.05 rad, the top again.
    juce::Path::Iterator it (ring);
    int index = 0;
    while (it.next())
    {
        // Element 0 is the move to angle 0, elements 1 to 127 end at 0.05 rad steps, and element
        // 128 goes back to the top. The 127 steps reach 6.35 rad, just past a full turn of 6.283.
        const double angle = index <= 127 ? 0.05 * index : 0.0;
        // A circle of radius 50 round (100, 150), starting at the top (100, 100) and running
        // clockwise with y downwards.
        EXPECT_NEAR (it.x1, 100.0 + 50.0 * std::sin (angle), 1e-4) << index;
        EXPECT_NEAR (it.y1, 150.0 - 50.0 * std::cos (angle), 1e-4) << index;
        ++index;
    }

    // Samples fall within 0.05 rad of the extremes.
    const auto bounds = ring.getBounds();
    // Angle 0 is sampled, so the top is exact; the other extremes fall between samples. The right
    // extreme at 1.571 rad is 0.021 from the sample at 1.55, which puts the bound 50 × (1 − cos
    // 0.021) ≈ 0.011 inside 150, within the 0.015 allowed.
    EXPECT_NEAR (bounds.getX(), 50.0f, 0.015f);
    EXPECT_FLOAT_EQ (bounds.getY(), 100.0f);
    EXPECT_NEAR (bounds.getRight(), 150.0f, 0.015f);
    EXPECT_NEAR (bounds.getBottom(), 200.0f, 0.015f);
}
