// The rules that both folder programs follow for inputs, targets and
// deletion, one table each.

#include "workflow/AfterRun.h"
#include "workflow/DurableOutput.h"
#include "workflow/FailedInputs.h"
#include "workflow/FileStamp.h"
#include "workflow/FolderIdentity.h"
#include "workflow/InputRemoval.h"
#include "workflow/ListedInputs.h"
#include "workflow/OutputFolderLock.h"
#include "workflow/RunRules.h"
#include "workflow/SourceRecord.h"
#include "workflow/TargetName.h"
#include "workflow/UnrecognisedPictures.h"
#include "workflow/WrittenTargets.h"

#include "support/TestImages.h"
#include "support/TestSupport.h"
#include "unit/test_foldwatch_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using workflow::FileStamp;

// Builds a FileStamp from nanosecond times, splitting each into whole seconds and the remainder:
// 1500000000 ns gives {1, 500000000}. The device is fixed at 1, so stamps differ only by inode,
// size and times.
FileStamp stamp(long long size, long long modifiedNs, long long changedNs, ino_t inode = 7) {
    FileStamp s;
    s.device = 1;
    s.inode = inode;
    s.size = size;
    s.modified = {static_cast<std::time_t>(modifiedNs / 1000000000LL), static_cast<long>(modifiedNs % 1000000000LL)};
    s.changed = {static_cast<std::time_t>(changedNs / 1000000000LL), static_cast<long>(changedNs % 1000000000LL)};
    return s;
}

constexpr long long kSecond = 1000000000LL;

// The target is the output folder plus the input's name with its extension replaced by the format.
// The input's folder, dots in that folder and the case of the old extension play no part. A name
// that is all extension (.hidden) keeps none of it, which gives /out/.png, and an empty output
// folder gives a bare name.
TEST(WorkflowTarget, NameRule) {
    struct Case {
        std::string output, format, input, target;
    };
    const Case cases[] = {
        {"/out/", ".jpg", "/in/x.y.tif", "/out/x.y.jpg"},
        {"/out/", ".jpg", "/in/photo", "/out/photo.jpg"},
        {"/out/", ".jpg", "/in.d/photo", "/out/photo.jpg"},
        {"/out/", ".tif", "/in/a.JPG", "/out/a.tif"},
        {"", ".jpg", "/in/x.tif", "x.jpg"},
        {"/out/", ".png", ".hidden", "/out/.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(workflow::targetOf(c.output, c.format, c.input), c.target) << c.input;
}

// A file counts as settled only when it was seen before with the same inode, size and both times,
// and its last status change lies at least the settle time before now.
TEST(WorkflowStamp, SettleRule) {
    const long long t = 1700000000LL * kSecond;
    const FileStamp file = stamp(100, t, t);
    struct Case {
        const char* what;
        std::optional<FileStamp> previous;
        FileStamp current;
        long long nowNs;
        std::chrono::milliseconds settle;
        bool settled;
    };
    // Age is measured from the status-change time. In "dated ahead" the modification time is two
    // hours in the future, yet the file settles 10 s after its change, exactly at the limit. A
    // change 9 s ago is too recent. Any difference in size, in either time or in the inode means
    // the file is still being written or was replaced. With a settle time of 0, the first sighting
    // is enough.
    const Case cases[] = {
        {"seen twice, old enough", file, file, t + 10 * kSecond, 10000ms, true},
        {"first sight", std::nullopt, file, t + 100 * kSecond, 10000ms, false},
        {"changed just now", file, file, t + 9 * kSecond, 10000ms, false},
        {"grew since", stamp(50, t, t), file, t + 100 * kSecond, 10000ms, false},
        {"written again, same size", stamp(100, t - 1, t - 1), file, t + 100 * kSecond, 10000ms, false},
        {"replaced by another file", stamp(100, t, t, 8), file, t + 100 * kSecond, 10000ms, false},
        {"status changed only", stamp(100, t, t - kSecond), file, t + 100 * kSecond, 10000ms, false},
        {"dated ahead, status old", stamp(100, t + 7200 * kSecond, t), stamp(100, t + 7200 * kSecond, t),
         t + 10 * kSecond, 10000ms, true},
        {"no settle time", std::nullopt, file, t, 0ms, true},
    };
    for (const Case& c : cases) {
        // now is split into seconds and nanoseconds the same way stamp does.
        const std::timespec now{static_cast<std::time_t>(c.nowNs / kSecond), static_cast<long>(c.nowNs % kSecond)};
        EXPECT_EQ(workflow::hasSettled(c.previous, c.current, now, c.settle), c.settled) << c.what;
    }
}

// Folders are compared by what they are on disk, not by their text. A trailing slash, a .. detour
// and a symlink to the folder all name the same one, and a folder that does not exist equals
// nothing.
TEST(WorkflowFolders, SameFolderByIdentity) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::create_directory_symlink(dir / "in", dir / "link");
    const std::string in = (dir / "in").string();
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {in, in, true},
        {in, in + "/", true},
        {in, (dir / "out" / ".." / "in").string(), true},
        {in, (dir / "link").string(), true},
        {in, (dir / "out").string(), false},
        {in, (dir / "missing").string(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(workflow::sameFolder(c.a, c.b), c.same) << c.b;
}

// Rows list TargetFacts in field order. Rows with fewer values leave the rest false, so those
// targets are regular, their inputs unsettled and the targets unshared.
TEST(WorkflowRules, TargetDecision) {
    using workflow::TargetDecision;
    struct Case {
        const char* what;
        workflow::TargetFacts facts;
        TargetDecision decision;
    };
    // targetIsInput, targetIsOriginal, targetExists, deleteInputs, targetFromKeptInput,
    // targetMadeFromInput, inputSettled, targetShared, targetNotRegular
    const Case cases[] = {
        {"a link or special file",
         {false, false, false, false, false, false, false, false, true},
         TargetDecision::NotRegular},
        {"a link, deletion on",
         {false, false, false, true, false, false, false, false, true},
         TargetDecision::NotRegular},
        {"a link at an original",
         {false, true, false, true, false, false, false, false, true},
         TargetDecision::NotRegular},
        {"a link, its own target",
         {true, false, false, false, false, false, false, false, true},
         TargetDecision::OwnTarget},
        {"made from the input as it is", {false, false, true, true, true, true, true, false}, TargetDecision::Finish},
        {"made from it, deletion off", {false, false, true, false, true, true, true, false}, TargetDecision::Run},
        {"made from it, not settled", {false, false, true, true, true, true, false, false}, TargetDecision::Run},
        {"made from it, shared", {false, false, true, true, true, true, true, true}, TargetDecision::Run},
        {"made from it, yet an original",
         {false, true, true, true, true, true, true, false},
         TargetDecision::OriginalInFolder},
        {"no target", {false, false, false, true, false}, TargetDecision::Run},
        {"target, deletion off", {false, false, true, false, false}, TargetDecision::Run},
        {"target of a kept input", {false, false, true, true, true}, TargetDecision::Run},
        {"target of a deleted input", {false, false, true, true, false}, TargetDecision::OnlyCopy},
        {"its own target", {true, false, true, false, false}, TargetDecision::OwnTarget},
        {"an original of the folder", {false, true, true, false, false}, TargetDecision::OriginalInFolder},
        {"an original, deletion on", {false, true, true, true, true}, TargetDecision::OriginalInFolder},
    };
    // The table fixes an order. Being its own target comes first, even for a link, then a target
    // that is no regular file, then an original of the input folder. A target made from this very
    // input, settled and unshared, with deletion on, is only finished. An existing target not
    // traced to a kept input is refused as possibly the only copy, and everything else runs.
    for (const Case& c : cases) EXPECT_EQ(workflow::decideTarget(c.facts), c.decision) << c.what;
}

TEST(WorkflowRules, RunVerdictAndDeletion) {
    using workflow::DeletionDecision;
    using workflow::RunVerdict;
    const long long t = 1700000000LL * kSecond;
    const FileStamp input = stamp(100, t, t);
    const FileStamp oldTarget = stamp(80, t - 50 * kSecond, t - 50 * kSecond, 9);
    const FileStamp newTarget = stamp(90, t + 5 * kSecond, t + 5 * kSecond, 9);
    // The run starts 4 s after the input's last change, and the new target is stamped 1 s after
    // the start.
    const std::timespec start{static_cast<std::time_t>((t + 4 * kSecond) / kSecond), 0};
    // good is the run every case starts from: started, status 0, the same input at both ends, no
    // target before the run and a new one after it.
    workflow::RunFacts good;
    good.started = true;
    good.exitCode = 0;
    good.inputAtStart = good.inputAtEnd = input;
    good.targetAtStart = std::nullopt;
    good.targetAtEnd = newTarget;
    good.start = start;

    struct Case {
        const char* what;
        workflow::RunFacts facts;
        bool deleteInputs, shared;
        std::chrono::milliseconds settle;
        RunVerdict verdict;
        DeletionDecision deletion;
    };
    // with copies good and applies one change, so each row differs from it in one fact only.
    auto with = [&](auto change) {
        workflow::RunFacts f = good;
        change(f);
        return f;
    };
    const auto del = DeletionDecision::Delete;
    const auto keep = DeletionDecision::Keep;
    // An input is settled when its status changed at least the settle time before the start. 4000
    // ms passes, while 4001 ms keeps it as unsettled. Its modification time two hours ahead plays
    // no part.
    const Case cases[] = {
        {"good", good, true, false, 0ms, RunVerdict::Good, del},
        {"good, deletion off", good, false, false, 0ms, RunVerdict::Good, keep},
        {"good, target shared", good, true, true, 0ms, RunVerdict::Good, DeletionDecision::KeepShared},
        {"good, shared, deletion off", good, false, true, 0ms, RunVerdict::Good, keep},
        {"not started", with([](auto& f) { f.started = false; }), true, false, 0ms, RunVerdict::NotStarted, keep},
        {"status 1", with([](auto& f) { f.exitCode = 1; }), true, false, 0ms, RunVerdict::FailedStatus, keep},
        {"no output", with([](auto& f) { f.targetAtEnd.reset(); }), true, false, 0ms, RunVerdict::NoNewOutput, keep},
        {"old output untouched", with([&](auto& f) { f.targetAtStart = f.targetAtEnd = oldTarget; }), true, false, 0ms,
         RunVerdict::NoNewOutput, keep},
        {"old output replaced", with([&](auto& f) { f.targetAtStart = oldTarget; }), true, false, 0ms, RunVerdict::Good,
         del},
        {"input dated ahead", with([&](auto& f) { f.inputAtStart = f.inputAtEnd = stamp(100, t + 7200 * kSecond, t); }),
         true, false, 0ms, RunVerdict::Good, del},
        {"input grew during the run", with([&](auto& f) { f.inputAtEnd = stamp(120, t + kSecond, t + kSecond); }), true,
         false, 0ms, RunVerdict::Good, keep},
        {"input replaced during the run", with([&](auto& f) { f.inputAtEnd = stamp(100, t, t, 12); }), true, false, 0ms,
         RunVerdict::Good, keep},
        {"input gone", with([&](auto& f) { f.inputAtEnd.reset(); }), true, false, 0ms, RunVerdict::Good, keep},
        {"output older than the start", with([&](auto& f) { f.targetAtEnd = stamp(90, t, t, 9); }), true, false, 0ms,
         RunVerdict::Good, keep},
        // The input's status changed 4 s before the run started.
        {"settled", good, true, false, 4000ms, RunVerdict::Good, del},
        {"changed within the settle time", good, true, false, 4001ms, RunVerdict::Good,
         DeletionDecision::KeepUnsettled},
        {"unsettled, deletion off", good, false, false, 10000ms, RunVerdict::Good, keep},
        {"unsettled and shared", good, true, true, 10000ms, RunVerdict::Good, DeletionDecision::KeepShared},
    };
    // judgeRun looks at the run alone, and decideDeletion adds the switches and the settle time.
    // The input is deleted only when the run was good, the input is the same at start and end, and
    // the target is new since the start. A target stamped at t, before the start at t + 4 s, keeps
    // the input. Deletion off wins over shared, and shared wins over unsettled.
    for (const Case& c : cases) {
        EXPECT_EQ(workflow::judgeRun(c.facts), c.verdict) << c.what;
        EXPECT_EQ(workflow::decideDeletion(c.facts, c.deleteInputs, c.shared, c.settle), c.deletion) << c.what;
        // mayDeleteInput is the yes/no form of decideDeletion: it is true exactly for Delete.
        EXPECT_EQ(workflow::mayDeleteInput(c.facts, c.deleteInputs, c.shared, c.settle), c.deletion == del) << c.what;
    }
}

// Each outcome has one wording; the batch runner frames it as a log line,
// the server as a report (its title and full stop are added later).
TEST(WorkflowRules, OneWordingPerOutcomeInEachProgramsFrame) {
    using workflow::Outcome;
    struct Case {
        Outcome outcome;
        std::string detail;
        bool told;
        std::string batch, server;
    };
    const std::string in = "/in/a.jpg";
    // isTold is true exactly for the rows whose server text carries a reason after a colon. Batch
    // lines start with a space, and the batch line for Failed leaves out the exit status.
    // InputGone, InputChanged and Done all read as Kept.
    const Case cases[] = {
        {Outcome::OriginalAtTarget, "/in/a.png", true,
         " Not processed /in/a.jpg (its output /out/a.jpg would overwrite the original /in/a.png)",
         "Not processed /in/a.jpg: its output /out/a.jpg would overwrite the original /in/a.png"},
        {Outcome::OnlyCopyAtTarget, "", true,
         " Not processed /in/a.jpg (its output /out/a.jpg exists and may be the only copy of a deleted input)",
         "Not processed /in/a.jpg: its output /out/a.jpg exists and may be the only copy of a deleted input"},
        {Outcome::Failed, "exit status 1", true, " Failed /in/a.jpg", "Failed /in/a.jpg: exit status 1"},
        {Outcome::InputGone, "", false, " Kept /in/a.jpg", "Kept /in/a.jpg"},
        {Outcome::InputChanged, "", false, " Kept /in/a.jpg", "Kept /in/a.jpg"},
        {Outcome::Done, "", false, " Kept /in/a.jpg", "Kept /in/a.jpg"},
        {Outcome::KeptShared, "", true, " Kept /in/a.jpg (another input has the same output /out/a.jpg)",
         "Kept /in/a.jpg: another input has the same output /out/a.jpg"},
        {Outcome::KeptUnsettled, "10 seconds", true,
         " Kept /in/a.jpg (it changed less than 10 seconds before its run and may still be arriving)",
         "Kept /in/a.jpg: it changed less than 10 seconds before its run and may still be arriving"},
        {Outcome::Removed, "", false, " Removed /in/a.jpg", "Removed /in/a.jpg"},
        {Outcome::KeptOutputNotSafe, "Input/output error", true,
         " Kept /in/a.jpg (its output /out/a.jpg could not be made safe on disk: Input/output error)",
         "Kept /in/a.jpg: its output /out/a.jpg could not be made safe on disk: Input/output error"},
        {Outcome::KeptInputReplaced, "", true, " Kept /in/a.jpg (another file took its name after its run)",
         "Kept /in/a.jpg: another file took its name after its run"},
        {Outcome::KeptNotRemoved, "Permission denied", true,
         " Kept /in/a.jpg (it could not be removed: Permission denied)",
         "Kept /in/a.jpg: it could not be removed: Permission denied"},
    };
    for (const Case& c : cases) {
        // Each report names the same input, the output /out/a.jpg and the row's detail. Outcomes
        // whose wording needs neither leave them out.
        const workflow::InputReport report{c.outcome, in, "/out/a.jpg", c.detail};
        EXPECT_EQ(workflow::isTold(c.outcome), c.told) << c.batch;
        EXPECT_EQ(workflow::batchLine(report), c.batch);
        EXPECT_EQ(workflow::serverText(report), c.server);
    }
}

// The output says which input it was made from, as long as it is the very
// output the record was made on and nothing has written it since.
TEST(WorkflowRules, AnOutputSaysWhichInputItWasMadeFrom) {
    testsupport::TempDir dir;
    // The record lives in a user extended attribute, so the test is skipped on file systems that
    // refuse such attributes.
    if (!fwtest::userAttributesWork(dir.path())) GTEST_SKIP() << "no user extended attributes here";
    const fs::path input = dir / "in.jpg";
    const fs::path output = dir / "out.jpg";
    testsupport::writeFile(input, "the camera's picture");
    const FileStamp read = *workflow::stampOf(input.string());
    // recorded looks at the file itself, without following a link, and reads the record only
    // against the file's current stamp.
    const auto recorded = [&](const fs::path& file) {
        const std::optional<FileStamp> now = workflow::stampOf(file.string(), platform::Links::NotFollowed);
        return now ? workflow::recordedSource(file.string(), *now) : std::nullopt;
    };

    testsupport::writeFile(output, "its correction");
    const FileStamp written = *workflow::stampOf(output.string());
    // recordSource writes the input's stamp onto the output only while the output still matches
    // written. It returns the output's new stamp, because writing the attribute moves the
    // status-change time.
    const std::optional<FileStamp> after = workflow::recordSource(output.string(), written, read);
    ASSERT_TRUE(after);
    EXPECT_EQ(after, workflow::stampOf(output.string())); // the status time moves on with the record
    EXPECT_EQ(recorded(output), read);
    EXPECT_EQ(workflow::madeFrom(recorded(output), read), workflow::MadeFrom::InputUnchanged);

    // Not on a file other than the one the run was judged by.
    testsupport::writeFile(dir / "other.jpg", "another correction");
    // other.jpg does not match written, so no record is made on it.
    EXPECT_FALSE(workflow::recordSource((dir / "other.jpg").string(), written, read));
    EXPECT_FALSE(recorded(dir / "other.jpg"));

    // The attribute copied onto another file, or the output written again
    // in place, makes no record.
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(output.c_str(), "user.kalvex.source", value.data(), value.size());
    ASSERT_GT(n, 0);
    ASSERT_EQ(::setxattr((dir / "other.jpg").c_str(), "user.kalvex.source", value.data(), n, 0), 0);
    EXPECT_FALSE(recorded(dir / "other.jpg"));
    {
        // Rewriting in place keeps the same inode but changes the size and times, so the record no
        // longer reads.
        std::ofstream rewrite(output, std::ios::binary | std::ios::trunc);
        rewrite << "someone else's picture";
    }
    EXPECT_FALSE(recorded(output));

    // What a record is to an input as it stands.
    FileStamp changed = read;
    changed.size += 10;
    changed.modified.tv_sec += 5;
    FileStamp anew = changed; // made again under the same inode number
    anew.born.tv_sec += 5;
    FileStamp unknownBirth = read;
    unknownBirth.born = {};
    FileStamp other = read;
    other.inode += 1;
    struct Case {
        const char* what;
        std::optional<FileStamp> source;
        FileStamp input;
        workflow::MadeFrom made;
    };
    // A record gives InputUnchanged only for the identical stamp, and InputChangedSince only when
    // inode and birth time match but the file has changed. A different birth time, a different
    // inode or an unknown birth leaves the origin Unknown.
    const Case cases[] = {
        {"no record", std::nullopt, read, workflow::MadeFrom::Unknown},
        {"unchanged", read, read, workflow::MadeFrom::InputUnchanged},
        {"completed since", read, changed, workflow::MadeFrom::InputChangedSince},
        {"another file, same inode number", read, anew, workflow::MadeFrom::Unknown},
        {"another file", read, other, workflow::MadeFrom::Unknown},
        {"changed, birth unknown", unknownBirth, changed, workflow::MadeFrom::Unknown},
    };
    // Without birth times, a reused inode cannot be told from the same file, so the table is
    // skipped there. The record checks above run in either case.
    if (workflow::nanosecondsOf(read.born) == 0) GTEST_SKIP() << "no birth times here";
    for (const Case& c : cases) EXPECT_EQ(workflow::madeFrom(c.source, c.input), c.made) << c.what;
}

TEST(WorkflowRules, ListedInputsSharedTargetsAndOriginals) {
    testsupport::TempDir dir;
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    // IMG.JPG and IMG.jpg differ only in the case of the extension, so both map to out/IMG.jpg,
    // and a.jpg and a.png both map to out/a.jpg.
    for (const char* name : {"a.jpg", "a.png", "b.tif", "c.jpg", "IMG.JPG", "IMG.jpg"})
        testsupport::writeFile(in / name, name);
    testsupport::writeFile(dir / "elsewhere.jpg", "not an original");
    fs::create_symlink(in / "a.jpg", out / "a.jpg");          // at an original
    fs::create_symlink("../in/new.jpg", out / "b.jpg");       // dangling, into the input folder
    fs::create_symlink(dir / "elsewhere.jpg", out / "c.jpg"); // at a file that is no original
    fs::create_hard_link(in / "c.jpg", out / "d.jpg");        // an original under a second name
    fs::create_symlink(out / "a.jpg", out / "e.jpg");         // a chain of links at an original
    fs::create_symlink(out / "f.jpg", out / "f.jpg");         // a loop: the engine's run fails
    std::vector<std::string> inputs;
    for (const char* name : {"IMG.JPG", "IMG.jpg", "a.jpg", "a.png", "b.tif", "c.jpg"})
        inputs.push_back((in / name).string());
    // ListedInputs is built from the input list, the input folder's identity, the output folder
    // with its slash and the format, which together fix each input's target.
    const workflow::ListedInputs listed(inputs, workflow::folderIdentityOf(in.string()), out.string() + "/", ".jpg");

    EXPECT_EQ(listed.targetOf(0), out.string() + "/IMG.jpg");
    // A target is shared when two listed inputs map to it. b.jpg has one input and x.jpg has none.
    EXPECT_TRUE(listed.shared(out.string() + "/IMG.jpg"));
    EXPECT_TRUE(listed.shared(out.string() + "/a.jpg"));
    EXPECT_FALSE(listed.shared(out.string() + "/b.jpg"));
    EXPECT_FALSE(listed.shared(out.string() + "/x.jpg"));

    struct Case {
        fs::path target;
        std::optional<std::string> original;
    };
    // Links are no originals: they are refused as no regular files.
    const Case cases[] = {
        {out / "a.jpg", std::nullopt},       {out / "b.jpg", std::nullopt},
        {out / "c.jpg", std::nullopt},       {out / "d.jpg", (out / "d.jpg").string()},
        {out / "e.jpg", std::nullopt},       {out / "f.jpg", std::nullopt},
        {out / "missing.jpg", std::nullopt}, {in / "a.jpg", (in / "a.jpg").string()}, // one folder as input and output
        {in / "new.jpg", std::nullopt},
    };
    // originalAt gives a path only for a regular file that is one of the input folder's files. The
    // hard link d.jpg counts because it is the same file as in/c.jpg. With one folder as both
    // input and output, in/a.jpg is its own original, and in/new.jpg does not exist.
    for (const Case& c : cases) EXPECT_EQ(listed.originalAt(c.target.string()), c.original) << c.target;
}

// A second lock is Busy until the first is released. A folder that does not exist is Unavailable,
// and taking the lock leaves no entry in the folder.
TEST(WorkflowRules, OutputFolderLockIsExclusive) {
    using Outcome = workflow::OutputFolderLock::Outcome;
    testsupport::TempDir dir;
    workflow::OutputFolderLock first;
    workflow::OutputFolderLock second;
    ASSERT_EQ(first.acquire(dir.path().string(), false), Outcome::Held);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.acquire(dir.path().string(), false), Outcome::Busy);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.acquire(dir.path().string(), false), Outcome::Held);
    EXPECT_EQ(first.acquire((dir / "missing").string(), false), Outcome::Unavailable);
    // Nothing is left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// makeDurable works only on the file that written describes. The same name holding a renamed-in
// file is refused, and so is a missing file.
TEST(WorkflowRules, DurableOnlyWhatTheRunWrote) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "out.jpg", "picture");
    const std::optional<FileStamp> written = workflow::stampOf((dir / "out.jpg").string());
    ASSERT_TRUE(written);
    std::string why;
    EXPECT_TRUE(workflow::makeDurable((dir / "out.jpg").string(), *written, why)) << why;
    // Replaced since the run: not this run's output.
    testsupport::writeFile(dir / "other.jpg", "another picture");
    // The rename puts another inode under out.jpg, so the name no longer holds the file that
    // written describes.
    fs::rename(dir / "other.jpg", dir / "out.jpg");
    EXPECT_FALSE(workflow::makeDurable((dir / "out.jpg").string(), *written, why));
    EXPECT_FALSE(workflow::makeDurable((dir / "gone.jpg").string(), *written, why));
}

// The input goes only while the file under its name is the one the run read,
// and only once its output is durable; a file that took the name after the
// run, or an output replaced since, keeps it.
TEST(WorkflowRules, AnInputIsRemovedOnlyAsTheRunReadIt) {
    using workflow::InputRemoval;
    struct Case {
        const char* name;
        bool replaceInput;
        bool replaceOutput;
        InputRemoval expected;
    };
    const Case cases[] = {
        {"unchanged", false, false, InputRemoval::Removed},
        {"another file under the input's name", true, false, InputRemoval::InputReplaced},
        {"output replaced since the run", false, true, InputRemoval::OutputNotSafe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so leftovers of one case cannot affect the next.
        testsupport::TempDir dir;
        const std::string input = (dir / "in.jpg").string();
        const std::string output = (dir / "out.jpg").string();
        testsupport::writeFile(input, "the camera's picture");
        testsupport::writeFile(output, "its correction");
        const std::optional<FileStamp> read = workflow::stampOf(input);
        const std::optional<FileStamp> written = workflow::stampOf(output);
        ASSERT_TRUE(read && written);
        // Renaming a new file over the name gives it another inode, while read still describes the
        // old one.
        if (c.replaceInput) {
            testsupport::writeFile(dir / "new.jpg", "another camera's picture");
            fs::rename(dir / "new.jpg", input);
        }
        if (c.replaceOutput) {
            testsupport::writeFile(dir / "other.jpg", "another correction");
            fs::rename(dir / "other.jpg", output);
        }
        // The outcome says which check held the input back. movedTo is empty because nothing had
        // to be kept under another name.
        const workflow::RemovalResult result = workflow::removeInputAfterOutput(input, *read, output, *written);
        EXPECT_EQ(result.outcome, c.expected) << result.why;
        // The input still exists after every outcome except Removed.
        EXPECT_EQ(fs::exists(input), c.expected != InputRemoval::Removed);
        EXPECT_EQ(result.movedTo, "");
        // Nothing else is left in the folder.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(workflow::isRemovalName(entry.path().filename().string())) << entry.path();
    }
}

// A private name left by a removal that was cut short goes back to its name,
// or, when that is taken, under a visible name of its own, which is told.
TEST(WorkflowRules, AnInterruptedRemovalIsPutRight) {
    testsupport::TempDir dir;
    // A removal name is the prefix, a private part and the original name. The third file lacks the
    // private part, so it is no removal name and is left where it is.
    testsupport::writeFile(dir / ".kalvex-removing.AbC123.a.jpg", "left by a crash");
    testsupport::writeFile(dir / ".kalvex-removing.XyZ789.b.jpg", "left as well");
    testsupport::writeFile(dir / "b.jpg", "another file under its name");
    testsupport::writeFile(dir / ".kalvex-removing.c.jpg", "no private name");
    EXPECT_TRUE(workflow::isRemovalName(".kalvex-removing.AbC123.a.jpg"));
    EXPECT_FALSE(workflow::isRemovalName(".kalvex-removing.c.jpg"));
    EXPECT_FALSE(workflow::isRemovalName("a.jpg"));

    // a.jpg is free, so its file goes back there without a report. b.jpg is taken, so its file is
    // kept under a visible name and is the only entry returned.
    const std::vector<workflow::PutRight> left = workflow::putRightRemovals(dir.path().string());
    EXPECT_EQ(testsupport::readFile(dir / "a.jpg"), "left by a crash");
    EXPECT_EQ(testsupport::readFile(dir / "b.jpg"), "another file under its name");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, (dir / "b.jpg").string());
    const std::string keptAs = fs::path(left[0].movedTo).filename().string();
    // The kept name is b.kept-, then a part of its own, then the extension: 17 characters in all,
    // which leaves 6 for the middle part.
    EXPECT_TRUE(keptAs.starts_with("b.kept-") && keptAs.ends_with(".jpg") && keptAs.size() == 17) << keptAs;
    EXPECT_EQ(testsupport::readFile(left[0].movedTo), "left as well");
    EXPECT_TRUE(fs::exists(dir / ".kalvex-removing.c.jpg"));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(workflow::isRemovalName(entry.path().filename().string())) << entry.path();
}

TEST(WorkflowRules, WrittenTargetsHoldOnlyWhileUnchanged) {
    const long long t = 1700000000LL * kSecond;
    workflow::WrittenTargets written;
    // note records a target with the input it was made from and the stamps of both. wrote holds
    // only for that target, and only while its stamp is the one noted for the output (size 10,
    // inode 3).
    written.note("/out/a.jpg", "/in/a.tif", stamp(20, t, t, 2), stamp(10, t, t, 3));
    struct Case {
        std::string target;
        std::optional<FileStamp> now;
        bool wrote;
    };
    const Case cases[] = {
        {"/out/a.jpg", stamp(10, t, t, 3), true},
        {"/out/a.jpg", stamp(10, t + 1, t + 1, 3), false}, // written by someone else since
        {"/out/a.jpg", std::nullopt, false},
        {"/out/b.jpg", stamp(10, t, t, 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(written.wrote(c.target, c.now), c.wrote) << c.target;
}

// With deletion on, an output may be written again only for the very file
// it was written for, while that file is still there: another photograph
// under the same name (a camera's reused name, a folder made anew) must not
// replace it. Decided from real files.
TEST(WorkflowRules, AnOutputIsReplacedOnlyForTheVeryFileItWasWrittenFor) {
    using workflow::TargetDecision;
    struct Case {
        const char* what;
        // What happens to the input folder and the output after the run.
        std::function<void(const fs::path& in, const fs::path& output)> after;
        TargetDecision decision;
    };
    // photo writes a real JPEG of the given width, so rewriting it with another width changes the
    // file's content and stamp.
    const auto photo = [](const fs::path& path, int width) { testsupport::writeJpeg(path, width, 30); };
    const Case cases[] = {
        {"the input is still there", [](const fs::path&, const fs::path&) {}, TargetDecision::Run},
        {"the input is gone", [](const fs::path& in, const fs::path&) { fs::remove(in / "IMG_0001.jpg"); },
         TargetDecision::OnlyCopy},
        {"another photograph under the input's name",
         [&](const fs::path& in, const fs::path&) {
             fs::remove(in / "IMG_0001.jpg");
             photo(in / "IMG_0001.jpg", 50);
         },
         TargetDecision::OnlyCopy},
        {"the input folder made anew",
         [&](const fs::path& in, const fs::path&) {
             fs::remove_all(in);
             fs::create_directories(in);
             photo(in / "IMG_0001.jpg", 50);
         },
         TargetDecision::OnlyCopy},
        {"the input rewritten in place",
         [](const fs::path& in, const fs::path&) {
             testsupport::writeFile(in / "IMG_0001.jpg", testsupport::readFile(in / "IMG_0001.jpg") + "more");
         },
         TargetDecision::OnlyCopy},
        {"the output written by someone else", [&](const fs::path&, const fs::path& output) { photo(output, 70); },
         TargetDecision::OnlyCopy},
    };
    // Each case writes an input and its output and notes them as one run would. It then changes
    // things as after says and asks whether the existing output may be replaced with deletion on.
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const fs::path in = dir / "in";
        fs::create_directories(in);
        const fs::path input = in / "IMG_0001.jpg";
        const fs::path output = dir / "IMG_0001.jpg";
        photo(input, 40);
        photo(output, 40);
        workflow::WrittenTargets written;
        written.note(output.string(), input.string(), workflow::stampOf(input.string()),
                     *workflow::stampOf(output.string()));
        c.after(in, output);

        workflow::TargetFacts facts;
        facts.targetExists = true;
        facts.deleteInputs = true;
        // Only targetFromKeptInput is taken from the files. It is true only when the noted input
        // is still there unchanged and the output is as written; in every other case the decision
        // is OnlyCopy.
        facts.targetFromKeptInput = written.fromKeptInput(output.string(), workflow::stampOf(output.string()));
        EXPECT_EQ(workflow::decideTarget(facts), c.decision) << c.what;
    }
}

// Only entries that can still decide something are kept: a server that
// corrects and deletes thousands of pictures a day keeps none of them.
TEST(WorkflowRules, WrittenTargetsKeepOnlyWhatCanStillDecide) {
    testsupport::TempDir dir;
    workflow::WrittenTargets written;
    std::set<std::string> listed;
    // Each round writes an input and its output, notes them, deletes nine inputs in ten and prunes
    // with the set of inputs still listed.
    for (int k = 0; k < 1000; ++k) {
        const fs::path input = dir / ("in" + std::to_string(k) + ".jpg");
        const fs::path output = dir / ("out" + std::to_string(k) + ".jpg");
        testsupport::writeFile(input, "x");
        testsupport::writeFile(output, "y");
        written.note(output.string(), input.string(), workflow::stampOf(input.string()),
                     *workflow::stampOf(output.string()));
        listed.insert(input.string());
        // Every tenth input stays in its folder; the others are deleted after their runs.
        if (k % 10 != 0) {
            fs::remove(input);
            listed.erase(input.string());
        }
        // keepInputs drops the entries whose input is no longer listed, so 1000 notes leave 100:
        // one for each input that stays.
        written.keepInputs([&](const std::string& file) { return listed.contains(file); });
    }
    EXPECT_EQ(written.size(), 100u);
    // A target written by someone else since decides nothing more either.
    const fs::path changed = dir / "out0.jpg";
    testsupport::writeFile(changed, "someone else's");
    // Asking about a target whose stamp no longer matches answers false and drops that entry too,
    // which takes the count from 100 to 99.
    EXPECT_FALSE(written.fromKeptInput(changed.string(), workflow::stampOf(changed.string())));
    EXPECT_EQ(written.size(), 99u);
    // out10.jpg belongs to the kept in10.jpg and is unchanged, so it still counts.
    EXPECT_TRUE(written.fromKeptInput((dir / "out10.jpg").string(), workflow::stampOf((dir / "out10.jpg").string())));
}

TEST(WorkflowRules, FailedInputsWaitDoublingAndRunAtOnceWhenChanged) {
    using Clock = workflow::FailedInputs::Clock;
    workflow::WorkflowTiming timing;
    timing.retryFirst = 60s;
    timing.retryLongest = 1h;
    workflow::FailedInputs failed(timing);
    // t0 is the clock's zero point, and every step is an offset from it.
    const Clock::time_point t0{};
    const FileStamp file = stamp(100, 1, 1);
    const FileStamp changed = stamp(101, 2, 2);
    // Each step: an action at a moment, and what mayRun says (or whether a
    // failure is news to report).
    enum class Do { Fail, Ask };
    struct Step {
        Do what;
        Clock::duration at;
        FileStamp state;
        std::string reason;
        bool answer;
    };
    // The wait starts at 60 s and doubles after each failure. After the failure at 0 s a run may
    // come at 60 s, after the one at 60 s at 60 + 120 s, and after the one at 180 s at 180 + 240
    // s; asking 1 s earlier is refused each time. noteFailure answers true when the failure is
    // news: the first one, or one with a new reason.
    const Step steps[] = {
        {Do::Ask, 0s, file, "", true},
        {Do::Fail, 0s, file, "exit 1", true},
        {Do::Ask, 1s, file, "", false},
        {Do::Ask, 59s, file, "", false},
        {Do::Ask, 60s, file, "", true},
        {Do::Fail, 60s, file, "exit 1", false}, // the same failure again: said once
        {Do::Ask, 60s + 119s, file, "", false},
        {Do::Ask, 60s + 120s, file, "", true},
        {Do::Fail, 180s, file, "no output", true}, // another reason is news
        {Do::Ask, 180s + 239s, file, "", false},
        {Do::Ask, 180s + 240s, file, "", true},
        {Do::Ask, 181s, changed, "", true}, // changed: at once, and forgotten
        {Do::Ask, 182s, changed, "", true},
    };
    int k = 0;
    for (const Step& s : steps) {
        if (s.what == Do::Fail)
            EXPECT_EQ(failed.noteFailure("/in/a.jpg", s.state, s.reason, t0 + s.at), s.answer) << "step " << k;
        else
            EXPECT_EQ(failed.mayRun("/in/a.jpg", s.state, t0 + s.at), s.answer) << "step " << k;
        ++k;
    }
    // The wait stops growing at the longest.
    for (int n = 0; n < 12; ++n) failed.noteFailure("/in/b.jpg", file, "exit 1", t0);
    // Twelve failures would make the wait 60 s × 2^11, far past an hour. It is capped at
    // retryLongest, so the next try is t0 + 1 h.
    EXPECT_EQ(*failed.nextTry("/in/b.jpg") - t0, Clock::duration(1h));
}

// A file named as a picture that holds none is said once per state of the
// file, and only once it has settled: a copy in progress is not damaged.
TEST(WorkflowRules, UnrecognisedPicturesSaidOncePerSettledState) {
    testsupport::TempDir dir;
    workflow::WorkflowTiming timing;
    timing.settle = 10000ms;
    workflow::UnrecognisedPictures files(timing);
    const std::string a = (dir / "a.jpg").string();
    // changedAt reads a.jpg's current status-change time in nanoseconds, the time that settling is
    // measured from.
    const auto changedAt = [&] { return workflow::nanosecondsOf(workflow::stampOf(a)->changed); };
    const auto at = [](long long ns) {
        return std::timespec{static_cast<std::time_t>(ns / kSecond), static_cast<long>(ns % kSecond)};
    };
    // said asks for the reports due at ns for the given listing, and turns each report into its
    // kind: empty or no picture.
    const auto said = [&](const std::vector<std::string>& names, long long ns) {
        std::vector<std::string> reported;
        for (const auto& r : files.toReport(AT_FDCWD, names, at(ns)))
            reported.push_back(r.empty ? "empty" : "no picture");
        return reported;
    };
    using Said = std::vector<std::string>;

    testsupport::writeFile(dir / "a.jpg", "");
    long long t = changedAt();
    EXPECT_EQ(said({a}, t + 20 * kSecond), Said{}); // first sight
    EXPECT_TRUE(files.settling());
    // The first sighting only noted the file, even though it had changed 20 s before. Now, with
    // the state unchanged and well past the 10 s settle time, it is said.
    EXPECT_EQ(said({a}, t + 21 * kSecond), Said{"empty"});
    EXPECT_EQ(said({a}, t + 22 * kSecond), Said{}); // said once
    EXPECT_FALSE(files.settling());

    // Written again, still no picture: said again once it has settled.
    testsupport::writeFile(dir / "a.jpg", "no picture at all");
    t = changedAt();
    EXPECT_EQ(said({a}, t + kSecond), Said{});
    EXPECT_EQ(said({a}, t + 2 * kSecond), Said{}); // unchanged, but changed too recently
    EXPECT_TRUE(files.settling());
    // Exactly 10 s after the change, with this state already seen, the settle time is met and the
    // file is said.
    EXPECT_EQ(said({a}, t + 10 * kSecond), Said{"no picture"});
    EXPECT_EQ(said({a}, t + 11 * kSecond), Said{});

    // Gone from the listing (a picture now, or removed): forgotten.
    EXPECT_EQ(said({}, t + 12 * kSecond), Said{});
    // Names missing from the listing are dropped, so nothing is left to track.
    EXPECT_EQ(files.size(), 0u);
}

} // namespace
