// Game/Param/Testing/ParamTesting.h
// The parameters' reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Every parameter 0, the password unprotected and empty.
void ParamReset();
