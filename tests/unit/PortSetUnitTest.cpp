/*
 * Tests TPortSet reconciliation with fake ports that note every call in a shared journal, along
 * with whatever the service printed on standard output in the meantime. Each test writes a
 * configuration into a root-owned temporary directory and reloads the set. It then compares the
 * journal with sequences built by Started, Stopped and StoppedTogether, so the order of creating,
 * loading, initializing, logging, terminating, waiting and freeing is checked exactly. TFakeWorld
 * holds the port paths that make a fake fail, and the factory and every port it creates share it
 * by reference. The tests are skipped unless run as root.
 */
#include "../support/StandardOutputCapture.h"
#include "ExceptionUnit.h"
#include "PortSetUnit.h"
#include "ServiceLogUnit.h"
#include "ServiceUnit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using TJournal = std::vector<std::string>;

// What the fake ports do, and where they write what was done to them.
struct TFakeWorld {
    // What the set and its ports did, in order: the fakes' own entries and, as "log <line>",
    // each line the service wrote on its standard output meanwhile.
    TJournal& Journal()
    {
        // Output is null before SetUp and after TearDown; then only the fakes' own entries are
        // kept.
        if (Output != nullptr) {
            for (const std::string& line : Output->Take())
                Entries.push_back("log " + line);
        }
        return Entries;
    }
    // Going through Journal() first flushes the captured output, so a line the service printed
    // before this call lands just ahead of the entry; that is why Started expects the "started"
    // log line before "start".
    void Note(const std::string& aEntry) { Journal().push_back(aEntry); }

    TStandardOutputCapture* Output = nullptr;
    TJournal Entries;
    // Port paths whose InitializeDevice answers false.
    std::set<std::string> FailInit;
    // Port paths whose Load, or for the next set Terminate, raises Exception after the call is
    // noted.
    std::set<std::string> ThrowOnLoad;
    std::set<std::string> ThrowOnTerminate;
    int CreateFailures = 0;  // this many next creations raise
};

class TFakePort : public IRD6Port {
public:
    explicit TFakePort(TFakeWorld& aWorld) : FWorld(aWorld) {}
    // Freeing is noted, so tests see when and in what order the set destroys a port.
    ~TFakePort() override { FWorld.Note("free " + FVCP); }
    void Load(const TMemIniFile&, const std::string& aVCPNumber) override
    {
        // Stored before the call is noted or raises, so even a port whose Load raises is named in
        // its later entries.
        FVCP = aVCPNumber;
        FWorld.Note("load " + FVCP);
        if (FWorld.ThrowOnLoad.count(FVCP))
            throw Exception("cannot load " + FVCP);
    }
    bool InitializeDevice(gid_t) override
    {
        FWorld.Note("init " + FVCP);
        // True unless the path is listed, so a port fails only on request.
        return FWorld.FailInit.count(FVCP) == 0;
    }
    void Start() override
    {
        FWorld.Note("start " + FVCP);
        // Started() reports this flag; the tests expect no "wait" entry for a port whose flag
        // stays false.
        FStarted = true;
    }
    void Terminate() override
    {
        FWorld.Note("terminate " + FVCP);
        if (FWorld.ThrowOnTerminate.count(FVCP))
            throw Exception("cannot stop " + FVCP);
    }
    void WaitFor() override { FWorld.Note("wait " + FVCP); }
    bool Started() const override { return FStarted; }

private:
    TFakeWorld& FWorld;
    std::string FVCP;
    bool FStarted = false;
};

class TFakeFactory : public IRD6PortFactory {
public:
    explicit TFakeFactory(TFakeWorld& aWorld) : FWorld(aWorld) {}
    std::unique_ptr<IRD6Port> CreatePort(TServiceLogTarget) override
    {
        FWorld.Note("create");
        // Decremented before raising: with CreateFailures = 1 the first creation raises and the
        // second returns a port.
        if (FWorld.CreateFailures > 0) {
            --FWorld.CreateFailures;
            throw Exception("cannot create");
        }
        // The port shares the world, so its entries join the factory's in one journal.
        return std::make_unique<TFakePort>(FWorld);
    }

private:
    TFakeWorld& FWorld;
};

// Ports live in a root-owned 0755 directory, as the path validator wants.
class PortSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without root the temporary directory could not be root-owned, so the fixture is skipped.
        if (::geteuid() != 0)
            GTEST_SKIP() << "port directories must be owned by root";
        std::string pattern = "/tmp/rd6-ps-XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why pattern holds the created
        // path afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Directory = pattern;
        // mkdtemp creates the directory 0700; 0755 is what the path rules accept.
        ASSERT_EQ(::chmod(Directory.c_str(), 0755), 0);
        ConfigFile = Directory + "/rd6d.conf";
        Output = std::make_unique<TStandardOutputCapture>();
        // Capture starts here, so only output after SetUp reaches the journal.
        World.Output = Output.get();
    }
    void TearDown() override
    {
        // Cleared before the capture is freed, so any later Note no longer reads it.
        World.Output = nullptr;
        Output.reset();
        if (!Directory.empty())
            std::filesystem::remove_all(Directory);
    }

    std::string Port(const std::string& aName) const { return Directory + "/" + aName; }
    std::string USB(const std::string& aName, const std::string& aTech, int aLine) const
    {
        // Sections are keyed by the full port path; unused keys are still written, so a row that
        // changes them tests whether they count.
        return "[" + Port(aName) + "]\nInterface=usb\nTechNumber=" + aTech + "\nIPAddress=\nUDPPort=0\nRD6Interface=" +
               std::to_string(aLine) + "\n\n";
    }
    std::string Ethernet(const std::string& aName, const std::string& aIP, int aLine, const std::string& aTech = "",
                         int aUDPPort = 0) const
    {
        // Written as Interface=udp; the tech number and UDP port default to empty and 0.
        return "[" + Port(aName) + "]\nInterface=udp\nTechNumber=" + aTech + "\nIPAddress=" + aIP +
               "\nUDPPort=" + std::to_string(aUDPPort) + "\nRD6Interface=" + std::to_string(aLine) + "\n\n";
    }
    // Truncating makes each reload see only aText; an empty aText gives an empty file, which stops
    // every port.
    void WriteConfig(const std::string& aText) { std::ofstream(ConfigFile, std::ios::binary | std::ios::trunc) << aText; }
    // The journal of one reload of aText.
    TJournal Reload(TPortSet& aPorts, const std::string& aText)
    {
        WriteConfig(aText);
        // Cleared after writing, so the journal holds only what LoadRD6Devices did.
        World.Journal().clear();
        aPorts.LoadRD6Devices();
        // Calling Journal() again takes the output printed during the reload.
        return World.Journal();
    }
    // Journal lines of a port that is set up and started.
    TJournal Started(const std::string& aName) const
    {
        const std::string path = Port(aName);
        // The "started" line comes after a successful init and before Start is called.
        return {"create", "load " + path, "init " + path, "log Device \"" + path + "\" started", "start " + path};
    }
    TJournal Stopped(const std::string& aName, bool aWasStarted = true) const
    {
        const std::string path = Port(aName);
        // A stop always begins with terminate; "wait" follows only for a port that started, then
        // the set logs and frees it.
        TJournal lines = {"terminate " + path};
        if (aWasStarted)
            lines.push_back("wait " + path);
        lines.push_back("log Device \"" + path + "\" stopped");
        lines.push_back("free " + path);
        return lines;
    }
    // Ports stopped by one reload pass: every one is told to end first, then each is waited
    // for, reported and freed in turn.
    TJournal StoppedTogether(std::initializer_list<std::string> aNames) const
    {
        TJournal lines;
        for (const std::string& name : aNames)
            lines.push_back("terminate " + Port(name));
        for (const std::string& name : aNames) {
            const TJournal one = Stopped(name);
            // begin() + 1 drops each port's terminate, already listed by the first loop; for {"b",
            // "a"}: terminate b, terminate a, wait b, b stopped, free b, wait a, a stopped, free
            // a.
            lines.insert(lines.end(), one.begin() + 1, one.end());
        }
        return lines;
    }
    static TJournal Join(std::initializer_list<TJournal> aParts)
    {
        TJournal all;
        for (const TJournal& part : aParts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::string Directory;
    std::string ConfigFile;
    std::unique_ptr<TStandardOutputCapture> Output;
    TFakeWorld World;
    TFakeFactory Factory{World};
};

// One reconcile case: the configuration before, the one after, and the journal expected from the
// second reload alone.
struct TReconcileRow {
    const char* Name;
    std::string Before;
    std::string After;
    TJournal Expected;
};

TEST_F(PortSetTest, ReloadStartsAndStopsOnlyWhatChanged)
{
    // A change of line, USB tech number, kind or Ethernet IP restarts the port; an Ethernet tech
    // number or UDP port, or a USB IP, changes nothing. Names compare case-sensitively, and
    // removed ports stop in reverse file order before new ones start in file order.
    const std::vector<TReconcileRow> rows = {
        {"unchanged file", USB("a", "12345678", 0) + Ethernet("b", "127.0.0.2", 1), USB("a", "12345678", 0) + Ethernet("b", "127.0.0.2", 1), {}},
        {"line changed", USB("a", "12345678", 0), USB("a", "12345678", 1), Join({Stopped("a"), Started("a")})},
        {"USB tech number changed", USB("a", "12345678", 0), USB("a", "87654321", 0), Join({Stopped("a"), Started("a")})},
        {"kind changed", USB("a", "12345678", 0), Ethernet("a", "127.0.0.2", 0, "12345678"), Join({Stopped("a"), Started("a")})},
        {"Ethernet IP changed", Ethernet("a", "127.0.0.2", 0), Ethernet("a", "127.0.0.3", 0), Join({Stopped("a"), Started("a")})},
        {"Ethernet tech number and UDP port changed", Ethernet("a", "127.0.0.2", 0), Ethernet("a", "127.0.0.2", 0, "12345678", 5000), {}},
        {"USB IP changed", USB("a", "12345678", 0), "[" + Port("a") + "]\nInterface=usb\nTechNumber=12345678\nIPAddress=10.0.0.1\nRD6Interface=0\n", {}},
        {"renamed", USB("a", "12345678", 0), USB("b", "12345678", 0), Join({Stopped("a"), Started("b")})},
        {"renamed in case only", USB("a", "12345678", 0), USB("A", "12345678", 0), Join({Stopped("a"), Started("A")})},
        {"removed", USB("a", "12345678", 0) + USB("b", "12345678", 1), USB("b", "12345678", 1), Stopped("a")},
        {"added", USB("a", "12345678", 0), USB("a", "12345678", 0) + USB("b", "12345678", 1), Started("b")},
        {"order of stops and starts", USB("a", "12345678", 0) + USB("b", "12345678", 1),
         USB("c", "12345678", 0) + USB("d", "12345678", 1), Join({StoppedTogether({"b", "a"}), Started("c"), Started("d")})},
    };
    for (const TReconcileRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh set per row, so no row depends on what an earlier one left running.
        TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
        // The journal of the first reload is thrown away; only the change to row.After is checked.
        Reload(ports, row.Before);
        EXPECT_EQ(Reload(ports, row.After), row.Expected);
        // ports is destroyed after this clear; whatever its destructor notes is dropped by the
        // next row's first Reload.
        World.Journal().clear();
    }
}

TEST_F(PortSetTest, FailedSetUpIsKeptAndRetriedByEveryReload)
{
    // Listed before the set exists, so the very first init fails.
    World.FailInit.insert(Port("a"));
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    const TJournal failed = {"create", "load " + Port("a"), "init " + Port("a"),
                             "log Could not initialize device \"" + Port("a") + "\""};
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0)), failed);
    EXPECT_FALSE(ports.IsRunning(Port("a")));
    // A port that failed set-up stays in the set, so the next reload finds it.
    EXPECT_NE(ports.FindDeviceByVCP(Port("a")), nullptr);
    EXPECT_EQ(ports.SetUpFailure(Port("a")), "Could not initialize device \"" + Port("a") + "\"");
    // Unchanged section: the failed port is made anew and tried again.
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0)), Join({{"free " + Port("a")}, failed}));
    World.FailInit.clear();
    // Once init succeeds, the old failed port is freed before the new one is made, and the new one
    // runs normally.
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0)), Join({{"free " + Port("a")}, Started("a")}));
    EXPECT_TRUE(ports.IsRunning(Port("a")));
    EXPECT_EQ(ports.SetUpFailure(Port("a")), "");
    // A changed section of a failed port stops it first, as for any port.
    World.FailInit.insert(Port("a"));
    Reload(ports, USB("a", "12345678", 1));
    World.FailInit.clear();
    // Stopped(a, false): the failed port is terminated, logged and freed, but never waited for,
    // since it never started.
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0)), Join({Stopped("a", false), Started("a")}));
}

TEST_F(PortSetTest, RaisingConstructorAddsNothingRaisingLoadAddsThePort)
{
    World.CreateFailures = 1;
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    // The exception text is logged as it is and no port is kept.
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0)), (TJournal{"create", "log cannot create"}));
    EXPECT_TRUE(ports.VCPs().empty());
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0)), Started("a")) << "not in the set, so tried again";

    World.ThrowOnLoad.insert(Port("b"));
    // A Load that raises ends set-up before init, so no init entry follows.
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0) + USB("b", "12345678", 1)),
              (TJournal{"create", "load " + Port("b"), "log cannot load " + Port("b")}));
    EXPECT_EQ(ports.VCPs(), (std::vector<std::string>{Port("a"), Port("b")}));
    // The stored failure joins the usual init message and the exception text.
    EXPECT_EQ(ports.SetUpFailure(Port("b")), "Could not initialize device \"" + Port("b") + "\": cannot load " + Port("b"));
    EXPECT_EQ(Reload(ports, USB("a", "12345678", 0) + USB("b", "12345678", 1)),
              (TJournal{"free " + Port("b"), "create", "load " + Port("b"), "log cannot load " + Port("b")}))
        << "a port that never started is tried again";
}

TEST_F(PortSetTest, OneRaisingStopLeavesThatPortAndStopsTheOthers)
{
    World.ThrowOnTerminate.insert(Port("b"));
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    // An empty file then removes all three, last first (c, b, a); b's raise is logged right after
    // its terminate.
    Reload(ports, USB("a", "12345678", 0) + USB("b", "12345678", 1) + Ethernet("c", "127.0.0.2", 0));
    // All are told to end before any is waited for; the one whose stop raised stays.
    EXPECT_EQ(Reload(ports, ""), Join({{"terminate " + Port("c"), "terminate " + Port("b"), "log cannot stop " + Port("b"),
                                        "terminate " + Port("a")},
                                       {"wait " + Port("c"), "log Device \"" + Port("c") + "\" stopped", "free " + Port("c")},
                                       {"wait " + Port("a"), "log Device \"" + Port("a") + "\" stopped", "free " + Port("a")}}));
    // b stays in the set because its stop raised; c and a were waited for and freed.
    EXPECT_EQ(ports.VCPs(), std::vector<std::string>{Port("b")});
    World.ThrowOnTerminate.clear();
    EXPECT_EQ(Reload(ports, ""), Stopped("b")) << "the next reload stops it";
}

TEST_F(PortSetTest, RefusedSectionsAreLoggedAndTheOthersServed)
{
    // A port whose parent directory does not exist.
    const std::string missingParent = Directory + "/missing/ttyS1";
    // "x y" has a space in its name, "short" a 4-digit tech number, "none" no Interface key, and
    // "line" remote interface 2.
    const std::string text = USB("a", "12345678", 0) + "[" + Port("x y") + "]\nInterface=usb\nTechNumber=12345678\n\n" +
                             "[" + missingParent + "]\nInterface=usb\nTechNumber=12345678\n\n" +
                             USB("short", "1234", 0) + "[" + Port("none") + "]\nTechNumber=12345678\n\n" +
                             Ethernet("line", "127.0.0.2", 2) + Ethernet("z", "127.0.0.3", 1);
    // Refusals are logged in file order between the ports that start, each naming the path or the
    // refused value.
    const TJournal refusals = {
        "log \"" + Port("x y") + "\": invalid path (/<dir>/.../<name>): the port name must be 1 to 64 of A-Z a-z 0-9 . _ -",
        "log \"" + missingParent + "\": invalid path (/<dir>/.../<name>): directory " + Directory +
            "/missing does not exist",
        "log \"1234\": invalid technumber (8 digits)",
        "log \"none\": invalid exchange interface (usb or ethernet)",
        "log \"2\": invalid remote interface (232 or 485)",
    };
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    EXPECT_EQ(Reload(ports, text), Join({Started("a"), refusals, Started("z")}));
    // Refused sections leave nothing in the set.
    EXPECT_EQ(ports.VCPs(), (std::vector<std::string>{Port("a"), Port("z")}));
    EXPECT_EQ(Reload(ports, text), refusals) << "checked again on every reload";
}

TEST_F(PortSetTest, StopTerminatesAllThenWaitsThenFrees)
{
    // b fails init, so it is in the set but never started.
    World.FailInit.insert(Port("b"));
    {
        TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
        Reload(ports, USB("a", "12345678", 0) + USB("b", "12345678", 1) + Ethernet("c", "127.0.0.2", 0));
        World.Journal().clear();
        // Unlike a reload, this goes in file order, logs nothing, and does not wait for b, which
        // never started.
        ports.StopRD6Devices();
        const TJournal expected = {"terminate " + Port("a"), "terminate " + Port("b"), "terminate " + Port("c"),
                                   "wait " + Port("a"),      "wait " + Port("c"),      "free " + Port("a"),
                                   "free " + Port("b"),      "free " + Port("c")};
        EXPECT_EQ(World.Journal(), expected);
        EXPECT_TRUE(ports.VCPs().empty());
        World.Journal().clear();
    }
    EXPECT_TRUE(World.Journal().empty()) << "nothing left for the destructor";
}

TEST_F(PortSetTest, UnreadableConfigurationRaisesAndChangesNothing)
{
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    Reload(ports, USB("a", "12345678", 0));
    // A directory of the same name makes the file exist but not readable as one.
    std::filesystem::remove(ConfigFile);
    std::filesystem::create_directory(ConfigFile);
    World.Journal().clear();
    // The raise comes before any port is touched.
    EXPECT_THROW(ports.LoadRD6Devices(), Exception);
    EXPECT_TRUE(World.Journal().empty());
    EXPECT_EQ(ports.VCPs(), std::vector<std::string>{Port("a")});
}

TEST_F(PortSetTest, MissingConfigurationIsAnEmptySet)
{
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    World.Journal().clear();
    // With no file the set stays empty and nothing is logged.
    ports.LoadRD6Devices();
    EXPECT_TRUE(World.Journal().empty());
    // Reading does not create the file.
    EXPECT_FALSE(std::filesystem::exists(ConfigFile));
}

TEST_F(PortSetTest, SignalsWork)
{
    TPortSet ports(Factory, ConfigFile, static_cast<gid_t>(-1));
    // Written before the signal, so the reload it causes starts a.
    WriteConfig(USB("a", "12345678", 0));
    World.Journal().clear();
    bool terminated = false;
    // SIGHUP logs, reloads and leaves terminated false.
    HandleSignal(SIGHUP, ports, terminated);
    EXPECT_EQ(World.Journal(), Join({{"log Reloading config..."}, Started("a")}));
    EXPECT_FALSE(terminated);
    World.Journal().clear();
    // SIGUSR1 neither logs nor touches the ports.
    HandleSignal(SIGUSR1, ports, terminated);
    EXPECT_TRUE(World.Journal().empty());
    // SIGTERM logs and sets terminated; no terminate entry shows, so the ports are left to the
    // caller.
    HandleSignal(SIGTERM, ports, terminated);
    EXPECT_EQ(World.Journal(), TJournal{"log Shutting down..."});
    EXPECT_TRUE(terminated);
}

} // namespace
