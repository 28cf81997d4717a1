// Platform/System/Testing/SysTesting.h
// Test support of the system stand-in: a module that is registered can be made to look absent,
// and single exports can be made to look missing, as on a machine without that library or with an
// older version of it.
#pragma once

#include "Platform/System/System.h"

// Loads of the module fail with SYS_ERROR_MOD_NOT_FOUND while absent.
void SysModuleSetAbsentForTest(const char* name, bool absent);
// Lookups of the export fail with SYS_ERROR_PROC_NOT_FOUND while missing.
void SysModuleSetExportMissingForTest(const char* module, const char* exportName, bool missing);
// Every module present, every export there, the version back to its default. Registrations and
// load counts stay.
void SysResetForTests();
