// Core/Common/MathCommon.h
// The math core in one include: value types, scalar helpers and response curves, vectors and
// geometry, matrices, quaternions, colour and normal packing. Everything is a free function on
// caller-owned values; nothing allocates or keeps state, and any thread may call.
#pragma once

#include "Core/Common/ColorPack.h"
#include "Core/Common/MathScalar.h"
#include "Core/Common/MathTypes.h"
#include "Core/Common/Matrix.h"
#include "Core/Common/Quat.h"
#include "Core/Common/Vector.h"
