// Platform/Direct3D9/D3d9ProbesPriv.h
// Inside the software device: the export tables of the probe stand-ins, registered by
// D3d9RegisterModules, and the hooks that end a library's state at its last free.
#pragma once

#include <vector>

struct D3d9ProbeExport {
    const char* name;
    void* proc;
};

const std::vector<D3d9ProbeExport>& D3d9NvApiExports();
const std::vector<D3d9ProbeExport>& D3d9AdlExports();
const std::vector<D3d9ProbeExport>& D3d9DxDiagExports();
const std::vector<D3d9ProbeExport>& D3d9DDrawExports();
void D3d9NvApiUnloaded();
void D3d9AdlUnloaded();
