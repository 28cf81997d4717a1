#include "Platform/System/Testing/SysTesting.h"

#include "Platform/System/SysPriv.h"

void SysModuleSetAbsentForTest(const char* name, bool absent) {
    SysPrivSetAbsent(name, absent);
}

void SysModuleSetExportMissingForTest(const char* module, const char* exportName, bool missing) {
    SysPrivSetExportMissing(module, exportName, missing);
}

void SysResetForTests() {
    SysPrivReset();
}
