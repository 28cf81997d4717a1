// Platform/System/SysPriv.h
// Inside the module: the switches the module's test support turns (Platform/System/Testing).
#pragma once

void SysPrivSetAbsent(const char* name, bool absent);
void SysPrivSetExportMissing(const char* module, const char* exportName, bool missing);
void SysPrivReset();
