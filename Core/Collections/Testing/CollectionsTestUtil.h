// Core/Collections/Testing/CollectionsTestUtil.h
// Shared by the container tests.
#pragma once

#include "Core/Basics/Types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace CollectionsTest {

// An element that counts the live ones and notices a destruction of something not alive.
struct CLive {
    static constexpr u32 ALIVE = 0xA11CE;
    static inline int s_live = 0;

    CLive() : text(), magic(ALIVE) { ++s_live; }
    CLive(std::string t) : text(std::move(t)), magic(ALIVE) { ++s_live; }
    CLive(const CLive& o) : text(o.text), magic(ALIVE) {
        EXPECT_EQ(o.magic, ALIVE);
        ++s_live;
    }
    CLive(CLive&& o) noexcept : text(std::move(o.text)), magic(ALIVE) {
        EXPECT_EQ(o.magic, ALIVE);
        ++s_live;
    }
    CLive& operator=(const CLive& o) {
        EXPECT_EQ(magic, ALIVE);
        EXPECT_EQ(o.magic, ALIVE);
        text = o.text;
        return *this;
    }
    CLive& operator=(CLive&& o) noexcept {
        EXPECT_EQ(magic, ALIVE);
        EXPECT_EQ(o.magic, ALIVE);
        text = std::move(o.text);
        return *this;
    }
    ~CLive() {
        EXPECT_EQ(magic, ALIVE) << "destroyed twice or never constructed";
        magic = 0;
        --s_live;
    }
    bool operator==(const CLive& o) const { return text == o.text; }

    std::string text;
    u32 magic;
};

}  // namespace CollectionsTest
