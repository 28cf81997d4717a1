#include "Engine/Gr/Img/Img.h"
#include <gtest/gtest.h>
