// Testing/TestPch.h
// The precompiled header of every test program: GoogleTest, the shared test library and the
// standard headers most tests use. Tests still include what they use; this only saves parsing.
#pragma once

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>
