// Game/Main/GamePatcherTest.cpp
#include "Game/Main/GamePatcher.h"
#include "Testing/Testing.h"
