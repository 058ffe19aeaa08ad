#pragma once

#include "engine/VoiceEngine.h"
#include "samples/SampleSet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The sample sets of one instrument: decodes set files, hands them to the
// audio thread and releases them once no block can read them any more.
//
// Loader side (message thread, reset; never the audio thread): load() and
// forgetLoadedNames(), serialised by the store's own lock. Audio side:
// beginBlock() and endBlock() around every block, lock-free and without
// allocation.
//
// A block sees either the old sets or the new ones, never a mixture: the
// loader publishes a complete view, the audio thread takes it at the start of
// a block, and the view and the buffers it replaced are released only after a
// block that might still read them has ended (the epoch is odd while a block
// runs).
//
// Decoded sets are shared: every store in the process that loads the same
// unchanged file (same device, inode, size and modification time) uses one
// copy, released with its last user.
class SetStore
{
public:
    enum class Slot
    {
        main,
        tine
    };

    SetStore() = default;
    SetStore (const SetStore&) = delete;
    SetStore& operator= (const SetStore&) = delete;

    // The loaded sets as the loader sees them. Loader side only.
    SetView loaded;
    // The file name of the last file a load was asked for and did not skip,
    // even when it could not be read; "tines.tin" after a set that plays with
    // the tine set, whose inner load comes last.
    std::string loadedSetName;

    // Loads the set file `fileName` of `folder` into the slot, then hands the
    // result to the audio thread, which stops every voice when it takes it.
    // Skipped, changing nothing, for the name loaded last and for the main
    // set already held. A set of kind SetKind::withTines loads the tine set
    // of the same folder first. An empty name, a missing or malformed file
    // leaves the slot empty.
    void load (const std::string& folder, const std::string& fileName, Slot slot);

    // The folder changed: the next load reads its file whatever its name.
    void forgetLoadedNames();

    // Audio thread, at the start of a block: takes newly published sets into
    // `audioView`. True when it did: every voice must stop before the block
    // reads anything.
    bool beginBlock (SetView& audioView);
    // Audio thread, at the end of the block.
    void endBlock();

    // How many published views the audio thread has taken (for tests).
    uint32_t swapsSeen() const { return swapCount.load(); }

private:
    void loadLocked (const std::string& folder, const std::string& fileName, Slot slot);
    void publishLocked();

    std::mutex loaderMutex;
    std::string mainSetName; // the main set held, by the name it was asked for
    bool namesForgotten = false; // the folder changed: the next load reads its file
    bool changed = false;
    std::shared_ptr<const DecodedSet> mainSet, tineSet;
    std::vector<std::shared_ptr<const DecodedSet>> retired;

    // Each published view is a new object the audio thread copies at the start
    // of a block; views and sets it may still read are released together.
    std::unique_ptr<const SetView> latestView;
    std::vector<std::unique_ptr<const SetView>> retiredViews;
    std::atomic<const SetView*> pendingView { nullptr };
    std::atomic<uint32_t> audioEpoch { 0 };
    std::atomic<uint32_t> swapCount { 0 };
};
