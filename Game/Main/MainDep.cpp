// Game/Main/MainDep.cpp
#include "Game/Main/Main.h"

bool ProcessSetDep(bool) {
    return true;
}
