// The configuration monitor: the console mode's empty content, real files in a temporary
// configuration folder in a configuration mode, text decoding and the size limit.
#include "Services/StsLib/StsMonitor.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Records what it was told: the "Value" of section "Main" key "value", or "<xml:name>".
class CObserver final : public IStsMonitorNotify {
public:
    void OnXml(const XNode* root) override {
        Add(root ? std::string("<xml:") + root->Name() + ">" : std::string("<xml>"));
    }
    void OnIni(const CConfig* config) override {
        const wchar* value = ConfigGetValue(config, u"Main", u"value", 0, u"");
        Add(Testing::Utf8(value));
        if (m_onIni)
            m_onIni();
    }
    void OnRemoved() override { m_removed.fetch_add(1); }

    void Add(const std::string& notice) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notices.push_back(notice);
    }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }
    size_t Count() { return Notices().size(); }

    std::function<void()> m_onIni;
    std::atomic<u32> m_removed{0};

private:
    std::mutex m_lock;
    std::vector<std::string> m_notices;
};

class CCountingFileIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        m_transfers.fetch_add(1);
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
    std::atomic<u32> m_transfers{0};
};

// Replaces the file whole, already carrying its write time, so the watch never sees a
// half-written file or an in-between time.
void WriteBytes(const std::string& path, const std::string& bytes, long mtime) {
    const std::string temp = path + ".new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << bytes;
    struct utimbuf times = {mtime, mtime};
    ASSERT_EQ(utime(temp.c_str(), &times), 0);
    ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

std::u16string Wide(const std::string& posix) {
    wchar out[520];
    EXPECT_TRUE(PosixPathToSystem(posix.c_str(), out, 520));
    return out;
}

class StsMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        LogResetForTests();
        Testing::StsLibReset();
    }
    void TearDown() override { Testing::StsLibReset(); }

    // A configuration mode reading from the temporary folder, with the timer running.
    void ConfigMode() {
        StsAppInitialize(1, u"Ov", 1, APPMODE_CONFIGURED_LISTENER, 0, nullptr);
        Testing::StsSetConfigDirectory(Wide(m_dir.Path()).c_str());
        StsTimerStart();
    }
    std::string Path(const char* name) { return m_dir.Path() + "/" + name; }

    Testing::CTempDir m_dir;
};

TEST_F(StsMonitorTest, ConsoleModeDeliversEmptyContentOnceAndReadsNothing) {
    CCountingFileIo io;
    FileAsyncSetIo(&io);
    StsAppInitialize(1, u"Ov", 1, APPMODE_CONSOLE_APPLICATION, 0, nullptr);
    StsTimerStart();
    CObserver ini, xml;
    IStsMonitorReg* a = StsMonitorAdd(u"StServer.ini", &ini);
    IStsMonitorReg* b = StsMonitorAdd(u"Products.xml", &xml);
    EXPECT_EQ(ini.Notices(), (std::vector<std::string>{""}));
    EXPECT_EQ(xml.Notices(), (std::vector<std::string>{"<xml>"}));
    EXPECT_EQ(io.m_transfers.load(), 0u);
    // The same observer twice on one monitor is a caller's error.
    EXPECT_ASSERT(StsMonitorAdd(u"StServer.ini", &ini), "monitor->m_notify != notify");
    a->Remove();
    EXPECT_EQ(ini.m_removed.load(), 1u);
    StsMonitorDestroyAll();
    EXPECT_EQ(xml.m_removed.load(), 1u);
    (void)b;
    FileAsyncSetIo(nullptr);
}

TEST_F(StsMonitorTest, FirstNoticeAtOnceThenChangesOnTheTimer) {
    WriteBytes(Path("StServer.ini"), "[Main]\nvalue = one\n", 1700000000);
    ConfigMode();
    CObserver observer;
    StsMonitorAdd(u"StServer.ini", &observer);
    EXPECT_EQ(observer.Notices(), (std::vector<std::string>{"one"}));

    WriteBytes(Path("StServer.ini"), "[Main]\nvalue = two\n", 1700000100);
    ASSERT_TRUE(Testing::WaitUntil([&] { return observer.Count() == 2; }));
    EXPECT_EQ(observer.Notices()[1], "two");

    // A report with the current write time is silent, whatever the file holds now.
    WriteBytes(Path("StServer.ini"), "[Main]\nvalue = three\n", 1700000100);
    const std::u16string path = Wide(Path("StServer.ini"));
    StsMonitorFileChanged(u"StServer.ini", path.c_str(), FileGetWriteTime(path.c_str()));
    Testing::StsTimerSync();
    EXPECT_EQ(observer.Count(), 2u);

    // A later change that cannot be read keeps the current content.
    WriteBytes(Path("StServer.ini"), std::string(STS_CONFIG_MAX_BYTES + 1, ';'), 1700000200);
    StsMonitorFileChanged(u"StServer.ini", path.c_str(), FileGetWriteTime(path.c_str()));
    Testing::StsTimerSync();
    EXPECT_EQ(observer.Count(), 2u);

    // Refresh tells everyone the current content again.
    StsMonitorRefresh(u"StServer.ini");
    ASSERT_TRUE(Testing::WaitUntil([&] { return observer.Count() == 3; }));
    EXPECT_EQ(observer.Notices()[2], "two");
    StsMonitorDestroyAll();
}

TEST_F(StsMonitorTest, MissingFileGivesAnEmptyConfigurationAndAnXmlFileItsDocument) {
    WriteBytes(Path("Products.xml"), "<Products><Program Id=\"7\"/></Products>", 1700000000);
    ConfigMode();
    Testing::CLogCapture log;
    CObserver ini, xml;
    StsMonitorAdd(u"Network.ini", &ini);
    StsMonitorAdd(u"Products.xml", &xml);
    EXPECT_EQ(ini.Notices(), (std::vector<std::string>{""}));
    EXPECT_EQ(xml.Notices(), (std::vector<std::string>{"<xml:Products>"}));
    bool logged = false;
    for (const std::string& line : log.Utf8Lines(LOG_ERROR))
        logged |= line.find("StsFileReadText: read error, 2, {") != std::string::npos;
    EXPECT_TRUE(logged);
    StsMonitorDestroyAll();
}

TEST_F(StsMonitorTest, ObserverAddedDuringADeliveryHearsTheNewerContentOnceMore) {
    WriteBytes(Path("StServer.ini"), "[Main]\nvalue = one\n", 1700000000);
    ConfigMode();
    CObserver first;
    StsMonitorAdd(u"StServer.ini", &first);

    // The late observer's first notice (on this thread) holds while the change is delivered.
    Testing::CGate gate;
    CObserver late;
    late.m_onIni = [&] {
        if (late.Count() == 1)
            gate.Pass();
    };
    std::thread adder([&] { StsMonitorAdd(u"StServer.ini", &late); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    WriteBytes(Path("StServer.ini"), "[Main]\nvalue = two\n", 1700000100);
    const std::u16string path = Wide(Path("StServer.ini"));
    StsMonitorFileChanged(u"StServer.ini", path.c_str(), FileGetWriteTime(path.c_str()));
    ASSERT_TRUE(Testing::WaitUntil([&] { return first.Count() == 2; }));
    gate.Open();
    adder.join();
    ASSERT_TRUE(Testing::WaitUntil([&] { return late.Count() == 2; }));
    Testing::StsTimerSync();
    EXPECT_EQ(late.Notices(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(first.Notices(), (std::vector<std::string>{"one", "two"}));
    StsMonitorDestroyAll();
}

// Observers are commonly freed by their OnRemoved: removing one while a change is being
// delivered to it on the timer's thread waits for that delivery; removing itself from inside its
// own delivery does not wait.
TEST_F(StsMonitorTest, RemoveWaitsForADeliveryOnAnotherThread) {
    WriteBytes(Path("StServer.ini"), "[Main]\nvalue = one\n", 1700000000);
    ConfigMode();
    Testing::CGate gate;
    CObserver held;
    held.m_onIni = [&] {
        if (held.Count() == 2)
            gate.Pass();
    };
    IStsMonitorReg* reg = StsMonitorAdd(u"StServer.ini", &held);
    StsMonitorRefresh(u"StServer.ini");
    std::thread pass([] { Testing::StsTimerSync(); });
    ASSERT_TRUE(gate.WaitUntilHeld());

    std::atomic<u32> removerId{0};
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        removerId = ThreadGetCurrentId();
        reg->Remove();
        removed = true;
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return removerId.load() != 0; }));
    ASSERT_TRUE(Testing::WaitUntilBlocked(removerId.load()));
    EXPECT_FALSE(removed.load());
    EXPECT_EQ(held.m_removed.load(), 0u);
    gate.Open();
    remover.join();
    pass.join();
    EXPECT_EQ(held.m_removed.load(), 1u);

    CObserver self;
    IStsMonitorReg* own = nullptr;
    self.m_onIni = [&] {
        if (self.Count() == 2)
            own->Remove();
    };
    own = StsMonitorAdd(u"StServer.ini", &self);
    StsMonitorRefresh(u"StServer.ini");
    Testing::StsTimerSync();
    EXPECT_EQ(self.m_removed.load(), 1u);
    StsMonitorDestroyAll();
}

TEST_F(StsMonitorTest, TextInEveryEncodingReadsTheSame) {
    const std::u16string text = u"[Main]\nvalue = \u00e9t\u00e9 \u4e2d\n";
    std::string utf8 = Testing::Utf8(text.c_str());
    WriteBytes(Path("le.ini"), Utf16(text, false), 1);
    WriteBytes(Path("be.ini"), Utf16(text, true), 1);
    WriteBytes(Path("u8.ini"), "\xEF\xBB\xBF" + utf8, 1);
    WriteBytes(Path("plain.ini"), utf8, 1);
    for (const char* name : {"le.ini", "be.ini", "u8.ini", "plain.ini"}) {
        TArray<wchar> read;
        ASSERT_TRUE(StsFileReadText(Wide(Path(name)).c_str(), &read, STS_CONFIG_MAX_BYTES)) << name;
        EXPECT_EQ(std::u16string(read.Ptr()), u"\uFEFF" + text) << name;
        TArray<char> narrow;
        ASSERT_TRUE(StsFileReadUtf8(Wide(Path(name)).c_str(), &narrow, STS_CONFIG_MAX_BYTES));
        EXPECT_EQ(std::string(narrow.Ptr()), utf8) << name;
    }
    // Undecorated bytes read as ASCII when UTF-8 is not asked for: the rest is dropped.
    TArray<wchar> ascii;
    const std::string bytes = "a\xC3\xA9z";
    StsTextDecode(reinterpret_cast<const u8*>(bytes.data()), u32(bytes.size()), false, &ascii);
    EXPECT_EQ(std::u16string(ascii.Ptr()), u"\uFEFFaz");
    TArray<wchar> empty;
    StsTextDecode(nullptr, 0, true, &empty);
    EXPECT_EQ(std::u16string(empty.Ptr()), u"\uFEFF");
}

TEST_F(StsMonitorTest, OneMebibyteIsReadAndOneByteMoreIsRefused) {
    std::string body = "[Main]\nvalue = big\n";
    body += std::string(STS_CONFIG_MAX_BYTES - body.size(), ';');
    WriteBytes(Path("exact.ini"), body, 1);
    WriteBytes(Path("over.ini"), body + ";", 1);
    Testing::CLogCapture log;
    CConfig* exact = StsIniLoad(Wide(Path("exact.ini")).c_str(), u"exact.ini", false,
                                STS_CONFIG_MAX_BYTES);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(std::u16string(ConfigGetValue(exact, u"Main", u"value", 0, u"")), u"big");
    ConfigFree(exact);
    const std::u16string over = Wide(Path("over.ini"));
    EXPECT_EQ(StsIniLoad(over.c_str(), nullptr, false, STS_CONFIG_MAX_BYTES), nullptr);
    CConfig* empty = StsIniLoad(over.c_str(), nullptr, true, STS_CONFIG_MAX_BYTES);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ConfigGetValue(empty, u"Main", u"value", 0, nullptr), nullptr);
    ConfigFree(empty);
    const std::string expected = "StsFileReadText: file too large, {" + Testing::Utf8(over.c_str()) + "}";
    u32 found = 0;
    for (const std::string& line : log.Utf8Lines(LOG_ERROR))
        found += line.find(expected) != std::string::npos;
    EXPECT_EQ(found, 2u);
}

TEST_F(StsMonitorTest, XmlLoadOnFailure) {
    const std::u16string missing = Wide(Path("none.xml"));
    EXPECT_EQ(StsXmlLoad(missing.c_str(), false, STS_CONFIG_MAX_BYTES), nullptr);
    StsXmlDoc* doc = StsXmlLoad(missing.c_str(), true, STS_CONFIG_MAX_BYTES);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->root, nullptr);
    StsXmlFree(doc);
    WriteBytes(Path("bad.xml"), "<a><b></a>", 1);
    doc = StsXmlLoad(Wide(Path("bad.xml")).c_str(), false, STS_CONFIG_MAX_BYTES);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->root, nullptr);
    StsXmlFree(doc);
}

TEST_F(StsMonitorTest, AddingAfterShutdownBeganAsserts) {
    StsAppStartConsole(u"Ov");
    std::thread shutdown([] { StsAppShutdown(); });
    shutdown.join();
    CObserver observer;
    EXPECT_ASSERT(StsMonitorAdd(u"StServer.ini", &observer), "!StsAppStopping()");
}

}  // namespace
