// What the file layer takes for its own: a staged write removes no file it did not make (a
// person's file named as a staged file is named stays, on every write route and both ways of
// staging), and an own file's identity tells a file that took a freed inode from the one that
// had it, on a file system with birth times and on one without.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "support/NoBirthTimeMount.h"
#include "support/TemporaryHome.h"
#include "support/TestFiles.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using fwtest::put;
using fwtest::contents;

// The files directly in `folder`, with their bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = contents(entry.path());
    return files;
}

// The folders a test writes in: one on the file system the tests run on, and one on a file
// system without birth times when it can be mounted here.
struct Place {
    std::string what;
    fs::path folder;
};

class OwnFiles : public ::testing::Test {
protected:
    std::vector<Place> places() {
        std::vector<Place> found{{"the tests' file system", home.root() / "Documents"}};
        if (mount.mounted()) {
            fs::create_directories(mount.root() / "home");
            found.push_back({"a file system without birth times", mount.root() / "home"});
        } else {
            std::cerr << "[ note ] only the tests' file system: " << mount.whyNot() << "\n";
        }
        return found;
    }
    ~OwnFiles() override { Folder::setNamelessFilesForTesting(true); }

    fwtest::TemporaryHome home;
    fwtest::NoBirthTimeMount mount;
};

// A person's files whose names have the staged file's form beside `name`, and two that only
// begin like it.
std::map<std::string, std::string> personsFilesBeside(const std::string& name) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 2; ++i)
        files[name + ".tmp-" + ProcessInfo::globallyUniqueString()] = "the person's draft " + std::to_string(i);
    files[name + ".tmp-notes.txt"] = "the person's notes";
    files[name + ".tmp-"] = "the person's empty-named";
    return files;
}

} // namespace

// Every route that stages a file (a whole write by folder or by path, a property list written
// and read, an append carried forward into a fresh file), staged nameless or at a fresh name:
// the person's files beside the name, in the staged file's own form too, keep their bytes, and
// nothing of the write is left beside them.
TEST_F(OwnFiles, NoStagedWriteRemovesAPersonsFileBesideIt) {
    struct Route {
        const char* what;
        std::function<bool(const Folder&, const fs::path& folder, const std::string& name)> write;
        std::string written; // what the name holds after it
    };
    const std::string name = "report.pdf";
    const Route routes[] = {
        {"a whole write through the folder",
         [](const Folder& folder, const fs::path&, const std::string& n) {
             return folder.writeAtomically(n, "the app's report");
         },
         "the app's report"},
        {"a whole write left to the system to flush",
         [](const Folder& folder, const fs::path&, const std::string& n) {
             return folder.writeAtomically(n, "the app's report", nullptr, false);
         },
         "the app's report"},
        {"a whole write by path",
         [](const Folder&, const fs::path& at, const std::string& n) {
             return FileManager::writeAtomically(at / n, "the app's report");
         },
         "the app's report"},
        {"a property list written and read by path",
         [](const Folder&, const fs::path& at, const std::string& n) {
             return writePropertyListFile(at / n, Value("listed")) && readPropertyListFile(at / n).has_value();
         },
         Value("listed").toPropertyList()},
        {"a property list read through the folder",
         [](const Folder& folder, const fs::path& at, const std::string& n) {
             return writePropertyListFile(at / n, Value("listed")) && readPropertyListFile(folder, n).has_value();
         },
         Value("listed").toPropertyList()},
        {"an append to a file the owner does not know, carried into a fresh file",
         [](const Folder& folder, const fs::path& at, const std::string& n) {
             put(at / n, "an earlier run's lines\n");
             FileIdentity own;
             UniqueFd fd = folder.openForWriting(n, Folder::Write::Append, &own);
             return fd && ::write(fd.get(), "a line\n", 7) == 7;
         },
         "an earlier run's lines\na line\n"},
    };
    for (const auto& place : places()) {
        SCOPED_TRACE(place.what);
        for (bool nameless : {true, false}) {
            SCOPED_TRACE(nameless ? "staged without a name" : "staged at a fresh name");
            Folder::setNamelessFilesForTesting(nameless);
            for (const auto& route : routes) {
                SCOPED_TRACE(route.what);
                const fs::path at = place.folder / "case";
                fs::remove_all(at);
                fs::create_directories(at);
                const auto persons = personsFilesBeside(name);
                for (const auto& [file, text] : persons)
                    put(at / file, text);
                auto folder = Folder::openPath(at, Folder::PathLinks::Refused);
                ASSERT_TRUE(folder);
                // Twice: the second write replaces the first's file.
                for (int i = 0; i < 2; ++i)
                    ASSERT_TRUE(route.write(*folder, at, name));
                auto expected = persons;
                expected[name] = route.written;
                EXPECT_EQ(filesIn(at), expected);
            }
        }
    }
}

// A write that fails after the file was staged (a folder at the name, which no file replaces)
// removes only the staging name it made, and no person's file beside it.
TEST_F(OwnFiles, AFailedStagedWriteRemovesOnlyWhatItMade) {
    for (const auto& place : places()) {
        SCOPED_TRACE(place.what);
        for (bool nameless : {true, false}) {
            SCOPED_TRACE(nameless ? "staged without a name" : "staged at a fresh name");
            Folder::setNamelessFilesForTesting(nameless);
            const fs::path at = place.folder / "case";
            fs::remove_all(at);
            fs::create_directories(at / "report.pdf");
            const auto persons = personsFilesBeside("report.pdf");
            for (const auto& [file, text] : persons)
                put(at / file, text);
            auto folder = Folder::openPath(at, Folder::PathLinks::Refused);
            ASSERT_TRUE(folder);
            Error error;
            EXPECT_FALSE(folder->writeAtomically("report.pdf", "the app's report", &error));
            EXPECT_NE(error.code, 0);
            std::map<std::string, std::string> left;
            for (const auto& entry : fs::directory_iterator(at))
                if (entry.is_regular_file())
                    left[entry.path().filename().string()] = contents(entry.path());
            EXPECT_EQ(left, persons);
        }
    }
}

// The rule itself, on identities as an owner records them: the same file only where a witness
// both know (a birth time, an inode's generation) agrees; where none is known to both, nothing
// tells a later file at the same device and inode apart, and it is not taken for the file.
TEST(FileIdentityRule, TheSameFileOnlyWhereAWitnessTellsIt) {
    using Match = FileIdentity::Match;
    const auto made = [](std::uint64_t birth, std::optional<std::uint32_t> generation, std::uint64_t inode = 7) {
        FileIdentity identity{2049, inode, birth};
        if (generation) {
            identity.generation = *generation;
            identity.hasGeneration = true;
        }
        return identity;
    };
    const struct {
        const char* what;
        FileIdentity recorded, now;
        Match match;
    } cases[] = {
        {"the same birth time", made(100, {}), made(100, {}), Match::Same},
        {"born at another time", made(100, {}), made(101, {}), Match::Different},
        {"the same generation, no birth times", made(0, 5), made(0, 5), Match::Same},
        {"another generation, no birth times", made(0, 5), made(0, 6), Match::Different},
        {"generation zero is a generation", made(0, 0), made(0, 0), Match::Same},
        {"generation zero against another", made(0, 0), made(0, 9), Match::Different},
        {"the same birth time, another generation", made(100, 5), made(100, 6), Match::Different},
        {"a record without witnesses", made(0, {}), made(0, 5), Match::Unknown},
        {"a record without witnesses, on a file system without them", made(0, {}), made(0, {}), Match::Unknown},
        {"a birth time against a generation", made(100, {}), made(0, 5), Match::Unknown},
        {"another inode", made(100, 5), made(100, 5, 8), Match::Different},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.recorded.compare(c.now), c.match);
        EXPECT_EQ(c.now.compare(c.recorded), c.match);
        EXPECT_EQ(c.recorded == c.now, c.match == Match::Same);
    }
}

// On each file system: the layer's identity of a file, by its descriptor, by its name and in a
// listing, is one and the same and carries a witness; and once the owner's file is gone and a
// person's file took its name (on a file system without birth times, its very inode), no route
// that opens the owner's file again writes the person's, whether the owner's identity has its
// witness or was recorded without one.
TEST_F(OwnFiles, AFileGivenTheOwnersFreedInodeIsNotTheOwners) {
    for (const auto& place : places()) {
        SCOPED_TRACE(place.what);
        const fs::path at = place.folder / "logs";
        fs::remove_all(at);
        fs::create_directories(at);
        auto folder = Folder::openPath(at, Folder::PathLinks::Refused);
        ASSERT_TRUE(folder);
        FileIdentity own;
        {
            UniqueFd fd = folder->openForWriting("console.log", Folder::Write::CreateNew, &own);
            ASSERT_TRUE(fd);
        }
        EXPECT_TRUE(own.birth != 0 || own.hasGeneration) << "the identity carries no witness";
        const auto byName = folder->attributes("console.log");
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->identity, own);
        const auto listed = folder->list();
        ASSERT_TRUE(listed && listed->size() == 1u);
        EXPECT_EQ(listed->front().attributes.identity, own);
        {
            UniqueFd fd{::open((at / "console.log").c_str(), O_RDONLY | O_CLOEXEC)};
            EXPECT_EQ(FileIdentity::of(fd.get()), own);
        }
        // The owner opens its file again by what it recorded.
        {
            FileIdentity again = own;
            UniqueFd fd = folder->openForWriting("console.log", Folder::Write::Append, &again);
            EXPECT_TRUE(fd);
        }

        // The file goes, and the person's file made next takes the name.
        ASSERT_TRUE(folder->remove("console.log"));
        put(at / "console.log", "the person's notes\n");
        const auto persons = folder->attributes("console.log");
        ASSERT_TRUE(persons);
        const bool reused = persons->identity.device == own.device && persons->identity.inode == own.inode;
        if (place.what == "a file system without birth times") {
            EXPECT_TRUE(reused) << "the file system did not give the freed inode to the next file";
            EXPECT_EQ(persons->identity.birth, 0u);
        }
        FileIdentity withoutWitness{own.device, own.inode};
        const struct {
            const char* what;
            Folder::Write how;
            FileIdentity known;
        } routes[] = {
            {"an append by the recorded identity", Folder::Write::Append, own},
            {"a file started afresh by the recorded identity", Folder::Write::Truncate, own},
            {"an append by an identity recorded without a witness", Folder::Write::Append, withoutWitness},
            {"a file started afresh by an identity recorded without a witness", Folder::Write::Truncate,
             withoutWitness},
        };
        for (const auto& route : routes) {
            SCOPED_TRACE(route.what);
            FileIdentity known = route.known;
            Error error;
            UniqueFd fd = folder->openForWriting("console.log", route.how, &known, &error);
            EXPECT_FALSE(fd) << "the person's file was taken for the owner's";
            if (fd)
                (void)!::write(fd.get(), "a console line\n", 15);
            EXPECT_EQ(error.code, EEXIST);
            EXPECT_EQ(contents(at / "console.log"), "the person's notes\n");
        }
    }
}
