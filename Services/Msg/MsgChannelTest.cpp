// Services/Msg/MsgChannelTest.cpp
// Registration of the modules' tables into channels, the registry's references, lookups, and the
// checks that refuse bad tables.
#include "Services/Msg/Msg.h"

#include "Services/Msg/Testing/MsgTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool ChAccept(void*, const void*) {
    return true;
}

bool ChRefuse(void*, const void*) {
    return false;
}

#pragma pack(push, 1)
struct ChWordMsg {
    u16 id;
    u16 word;
};
#pragma pack(pop)

// Small messages by id; the lists are static data as in a module.
const MsgFieldDef s_chSend1[] = {{MP_MSGID, "send1", 1}, {MP_WORD, "w"}, {MP_END}};
const MsgFieldDef s_chSend4[] = {{MP_MSGID, "send4", 4}, {MP_DWORD, "d"}, {MP_END}};
const MsgFieldDef s_chSend6[] = {{MP_MSGID, "send6", 6}, {MP_END}};
const MsgFieldDef s_chRecv2[] = {{MP_MSGID, "recv2", 2}, {MP_WORD, "w"}, {MP_END}};
const MsgFieldDef s_chRecv7[] = {{MP_MSGID, "recv7", 7}, {MP_STRING, "s", 40}, {MP_END}};
const MsgFieldDef s_chRecv3[] = {{MP_MSGID, "recv3", 3}, {MP_BUFFER_VAR_SMALL, "b", 10}, {MP_END}};
const MsgFieldDef s_chRecv9[] = {{MP_MSGID, "recv9", 9}, {MP_QWORD, "q"}, {MP_END}};

// ---- Registered from static initialisers, as modules do --------------------------------------
constexpr u32 CH_STATIC_KEY = 50;
const MsgFieldDef* const s_chStaticSend[] = {s_chSend1};
const MsgRecvDef s_chStaticRecvA[] = {{s_chRecv2, ChAccept}};
const MsgRecvDef s_chStaticRecvB[] = {{s_chRecv9, ChRefuse}};
[[maybe_unused]] const bool s_chStaticA =
    (MsgRegisterProtocol(CH_STATIC_KEY, 0, 1, s_chStaticSend, 1, s_chStaticRecvA, 1), true);
[[maybe_unused]] const bool s_chStaticB =
    (MsgRegisterRecvProtocolRaw(CH_STATIC_KEY, 0, 1, s_chStaticRecvB, 14), true);

TEST(MsgChannel, TablesRegisteredBeforeMainAreThere) {
    u32 bound = 0;
    CMsgChannel* channel = MsgChannelAcquire(CH_STATIC_KEY, 0, &bound);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(bound, 10u);  // the longest wire form: id and qword
    ASSERT_NE(channel->FindSendDef(1), nullptr);
    ASSERT_NE(channel->FindRecvDef(2), nullptr);
    EXPECT_EQ(channel->FindRecvDef(2)->dispatchType, u32(MSG_DISPATCH_STANDARD));
    ASSERT_NE(channel->FindRecvDef(9), nullptr);
    EXPECT_EQ(channel->FindRecvDef(9)->dispatchType, u32(MSG_DISPATCH_RAW));
    EXPECT_EQ(channel->FindRecvDef(9)->moduleId, 14u);
    MsgChannelRelease(channel);
}

// ---- One channel, several modules -----------------------------------------------------------
TEST(MsgChannel, TwoModulesFillOneChannel) {
    const MsgFieldDef* const sendA[] = {s_chSend4, s_chSend1};
    const MsgRecvDef recvA[] = {{s_chRecv7, ChAccept}, {s_chRecv2, ChRefuse}};
    const MsgRecvDef recvB[] = {{s_chRecv3, ChAccept}, {s_chRecv9, ChAccept}};
    const MsgFieldDef* const sendC[] = {s_chSend6};
    MsgRegisterProtocol(100, 0, 2, sendA, 2, recvA, 11);
    MsgRegisterRecvProtocolRaw(100, 0, 2, recvB, 12);  // receive only
    MsgRegisterProtocol(100, 0, 1, sendC, 0, nullptr, 13);  // send only

    u32 bound = 0;
    CMsgChannel* channel = MsgChannelAcquire(100, 0, &bound);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->Key0(), 100u);
    EXPECT_EQ(channel->Key1(), 0u);

    struct RecvRow {
        u32 id;
        const MsgFieldDef* def;
        u32 module;
        u32 dispatchType;
        MsgDispatchProc dispatch;
    };
    const RecvRow recvRows[] = {
        {2, s_chRecv2, 11, MSG_DISPATCH_STANDARD, ChRefuse},
        {3, s_chRecv3, 12, MSG_DISPATCH_RAW, ChAccept},
        {7, s_chRecv7, 11, MSG_DISPATCH_STANDARD, ChAccept},
        {9, s_chRecv9, 12, MSG_DISPATCH_RAW, ChAccept},
    };
    for (const RecvRow& row : recvRows) {
        SCOPED_TRACE(row.id);
        const MsgChannelRecvEntry* entry = channel->FindRecvDef(row.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->defArray, row.def);
        EXPECT_EQ(entry->moduleId, row.module);
        EXPECT_EQ(entry->dispatchType, row.dispatchType);
        EXPECT_EQ(entry->dispatch, row.dispatch);
    }
    // Holes below the highest id and ids beyond the table.
    for (u32 id : {0u, 1u, 4u, 5u, 6u, 8u, 10u, 11u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(channel->FindRecvDef(id), nullptr) << id;

    struct SendRow {
        u32 id;
        const MsgFieldDef* def;
        u32 module;
    };
    const SendRow sendRows[] = {{1, s_chSend1, 11}, {4, s_chSend4, 11}, {6, s_chSend6, 13}};
    for (const SendRow& row : sendRows) {
        SCOPED_TRACE(row.id);
        const MsgChannelSendEntry* entry = channel->FindSendDef(row.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->defArray, row.def);
        EXPECT_EQ(entry->moduleId, row.module);
    }
    for (u32 id : {0u, 2u, 3u, 5u, 7u, 9u, 0xFFFFFFFFu})
        EXPECT_EQ(channel->FindSendDef(id), nullptr) << id;

    // Each message's sizes are in its first field.
    EXPECT_EQ(s_chRecv2[0].defSize, sizeof(ChWordMsg));
    EXPECT_EQ(s_chRecv2[0].maxSize, 4u);
    EXPECT_EQ(s_chRecv7[0].wireBound, 82u);
    EXPECT_EQ(s_chSend4[0].defSize, 6u);
    EXPECT_EQ(s_chSend4[0].maxSize, 7u);
    EXPECT_EQ(bound, 82u);
    EXPECT_EQ(channel->GetLargestRecvBound(), 82u);
    MsgChannelRelease(channel);
}

// The bound a connection sizes its partial-message ring by is the largest over every module's
// receive messages, whatever the order they registered in; send messages do not count.
TEST(MsgChannel, LargestReceiveBoundWhateverTheOrder) {
    static const MsgFieldDef small[] = {{MP_MSGID, "small", 1}, {MP_DWORD, "d"}, {MP_END}};
    static const MsgFieldDef wide[] = {{MP_MSGID, "wide", 2}, {MP_STRING, "s", 100}, {MP_END}};
    static const MsgFieldDef nested[] = {{MP_MSGID, "nested", 3}, {MP_ARRAY_VAR_SMALL, "a", 20, small},
                                         {MP_END}};
    static const MsgFieldDef bigSend[] = {{MP_MSGID, "big", 4}, {MP_BUFFER_FIXED, "b", 4000}, {MP_END}};
    const MsgRecvDef smallTable[] = {{small, ChAccept}};
    const MsgRecvDef wideTable[] = {{wide, ChAccept}};
    const MsgRecvDef nestedTable[] = {{nested, ChAccept}};
    const MsgFieldDef* const sendTable[] = {bigSend};
    // Wire forms: small 2 + 5, wide 2 + 200, nested 2 + 1 + 20 * 7.
    const u32 expected = 202;

    MsgRegisterRecvProtocol(110, 0, 1, smallTable, 1);
    MsgRegisterRecvProtocol(110, 0, 1, wideTable, 2);
    MsgRegisterProtocol(110, 0, 1, sendTable, 1, nestedTable, 3);

    MsgRegisterProtocol(111, 0, 1, sendTable, 1, nestedTable, 3);
    MsgRegisterRecvProtocol(111, 0, 1, wideTable, 2);
    MsgRegisterRecvProtocol(111, 0, 1, smallTable, 1);

    for (u32 key : {110u, 111u}) {
        u32 bound = 0;
        CMsgChannel* channel = MsgChannelAcquire(key, 0, &bound);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(bound, expected) << key;
        MsgChannelRelease(channel);
    }
    // The other side of the same protocol is another channel.
    u32 bound = 5;
    EXPECT_EQ(MsgChannelAcquire(110, 1, &bound), nullptr);
    EXPECT_EQ(bound, 0u);
}

TEST(MsgChannel, AcquireAndReleaseCount) {
    const MsgRecvDef recv[] = {{s_chRecv2, ChAccept}};
    MsgRegisterRecvProtocol(120, 0, 1, recv, 1);

    u32 bound = 0;
    CMsgChannel* first = MsgChannelAcquire(120, 0, &bound);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetRefCount(), 2u);  // the registry's and ours
    CMsgChannel* second = MsgChannelAcquire(120, 0, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 3u);
    MsgChannelRelease(second);
    EXPECT_EQ(first->GetRefCount(), 2u);

    // Unregistered, the channel lives on for the connection that holds it, but nobody finds it.
    MsgChannelUnregister(120, 0);
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_NE(first->FindRecvDef(2), nullptr);
    bound = 9;
    EXPECT_EQ(MsgChannelAcquire(120, 0, &bound), nullptr);
    EXPECT_EQ(bound, 0u);
    MsgChannelRelease(first);  // the last reference deletes it

    // A key nobody registered; unregistering it is harmless.
    bound = 9;
    EXPECT_EQ(MsgChannelAcquire(121, 0, &bound), nullptr);
    EXPECT_EQ(bound, 0u);
    MsgChannelUnregister(121, 0);

    // A new registration makes a new channel.
    MsgRegisterRecvProtocol(120, 0, 1, recv + 0, 1);
    CMsgChannel* again = MsgChannelAcquire(120, 0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetRefCount(), 2u);
    MsgChannelRelease(again);
}

// Lists built at run time for the size checks.
class CChLists {
public:
    const MsgFieldDef* List(std::vector<MsgFieldDef> fields) {
        m_lists.push_back(std::make_unique<std::vector<MsgFieldDef>>(std::move(fields)));
        return m_lists.back()->data();
    }

private:
    std::vector<std::unique_ptr<std::vector<MsgFieldDef>>> m_lists;
};

// Every refused table asserts with its check's text, and the registry works on afterwards.
TEST(MsgChannel, BadTablesAreRefused) {
    CChLists lists;
    std::vector<MsgFieldDef> manyRaw(1, MsgFieldDef{MP_MSGID, "big", 1});
    manyRaw.resize(1 + 2400, MsgFieldDef{MP_RAW28});
    manyRaw.push_back(MsgFieldDef{MP_END});
    const MsgFieldDef* hugeFixedPart = lists.List(manyRaw);  // 2 + 2400 * 28 bytes unpacked
    const MsgFieldDef* hugeBound = lists.List({{MP_MSGID, "b", 1}, {MP_BUFFER_FIXED, "b", 70000}, {MP_END}});
    const MsgFieldDef* overBuffer = lists.List({{MP_MSGID, "b", 1}, {MP_BUFFER_FIXED, "b", 8187}, {MP_END}});
    const MsgFieldDef* atLimit = lists.List({{MP_MSGID, "b", 2}, {MP_BUFFER_FIXED, "b", 8186}, {MP_END}});
    const MsgFieldDef* noId = lists.List({{MP_WORD, "w"}, {MP_END}});
    const MsgFieldDef* bigId = lists.List({{MP_MSGID, "id", 70000}, {MP_END}});

    struct Row {
        const char* assertion;
        const MsgFieldDef* send;
        const MsgFieldDef* recv;
        MsgDispatchProc dispatch;
    };
    const Row rows[] = {
        {"curr->defArray[0].fieldType == MP_MSGID", noId, nullptr, nullptr},
        {"curr->defArray[0].fieldType == MP_MSGID", nullptr, noId, ChAccept},
        {"defSize <= MAX_WORD", hugeFixedPart, nullptr, nullptr},
        {"maxSize <= MAX_WORD", nullptr, hugeBound, ChAccept},
        {"maxSize <= MSG_MAX_BUFFER_SIZE", overBuffer, nullptr, nullptr},
        {"maxSize <= MSG_MAX_BUFFER_SIZE", nullptr, overBuffer, ChAccept},
        {"ptr->dispatch", nullptr, s_chRecv2, nullptr},
        {"src[i].defArray[0].param <= MAX_WORD", nullptr, bigId, ChAccept},
    };
    u32 key = 130;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.assertion);
        const MsgFieldDef* const send[] = {row.send};
        const MsgRecvDef recv[] = {{row.recv, row.dispatch}};
        EXPECT_ASSERT(MsgRegisterProtocol(key, 0, row.send ? 1 : 0, send, row.recv ? 1 : 0, recv, 1),
                      row.assertion);
        ++key;
    }

    // A bound of exactly MSG_MAX_BUFFER_SIZE in the protocol's layout registers, though this
    // build's pointers make its own figure larger.
    const MsgRecvDef limitTable[] = {{atLimit, ChAccept}};
    MsgRegisterRecvProtocol(key, 0, 1, limitTable, 1);
    EXPECT_GT(atLimit[0].maxSize, MSG_MAX_BUFFER_SIZE);

    // One id twice in one direction, from one table or from two modules.
    const MsgRecvDef twice[] = {{s_chRecv2, ChAccept}, {s_chRecv2, ChAccept}};
    EXPECT_ASSERT(MsgRegisterRecvProtocol(140, 0, 2, twice, 1), "!target->defArray");
    const MsgFieldDef* const sendOnce[] = {s_chSend1};
    MsgRegisterProtocol(141, 0, 1, sendOnce, 0, nullptr, 1);
    EXPECT_ASSERT(MsgRegisterProtocol(141, 0, 1, sendOnce, 0, nullptr, 2), "!target->defArray");
    // The same id in the other direction is another message.
    const MsgRecvDef recvOne[] = {{s_chSend1, ChAccept}};
    MsgRegisterRecvProtocol(141, 0, 1, recvOne, 3);

    // Registration after a connection took the channel.
    CMsgChannel* channel = MsgChannelAcquire(141, 0, nullptr);
    ASSERT_NE(channel, nullptr);
    const MsgRecvDef late[] = {{s_chRecv9, ChAccept}};
    EXPECT_ASSERT(MsgRegisterRecvProtocol(141, 0, 1, late, 4), "channel->GetRefCount() == 1");
    MsgChannelRelease(channel);

    // Nothing is left locked.
    MsgRegisterRecvProtocol(142, 0, 1, late, 4);
    CMsgChannel* fine = MsgChannelAcquire(142, 0, nullptr);
    ASSERT_NE(fine, nullptr);
    EXPECT_NE(fine->FindRecvDef(9), nullptr);
    MsgChannelRelease(fine);
}

// Modules on several threads register into one channel at once; every message lands.
TEST(MsgChannel, ConcurrentRegistrationsAllLand) {
    constexpr u32 THREADS = 8, PER_THREAD = 60;
    Testing::MsgReset();  // a fresh registry, also when the test runs again in one process
    std::vector<std::array<MsgFieldDef, 3>> lists(THREADS * PER_THREAD);
    for (u32 i = 0; i < lists.size(); ++i)
        lists[i] = {MsgFieldDef{MP_MSGID, "m", i + 1}, MsgFieldDef{MP_STRING, "s", i + 1},
                    MsgFieldDef{MP_END}};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < THREADS; ++t) {
        threads.emplace_back([&lists, t] {
            for (u32 k = 0; k < PER_THREAD; ++k) {
                const u32 i = t * PER_THREAD + k;
                const MsgRecvDef recv[] = {{lists[i].data(), ChAccept}};
                const MsgFieldDef* const send[] = {lists[i].data()};
                MsgRegisterProtocol(150, 0, 1, send, 1, recv, t);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    u32 bound = 0;
    CMsgChannel* channel = MsgChannelAcquire(150, 0, &bound);
    ASSERT_NE(channel, nullptr);
    for (u32 i = 0; i < lists.size(); ++i) {
        const MsgChannelRecvEntry* recv = channel->FindRecvDef(i + 1);
        ASSERT_NE(recv, nullptr) << i;
        EXPECT_EQ(recv->moduleId, i / PER_THREAD);
        ASSERT_NE(channel->FindSendDef(i + 1), nullptr) << i;
    }
    EXPECT_EQ(bound, 2 + 2 * THREADS * PER_THREAD);
    MsgChannelRelease(channel);
}

}  // namespace
