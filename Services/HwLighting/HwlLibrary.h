// Services/HwLighting/HwlLibrary.h
// Loading the vendor library by file name; the platform's loader behind three calls.
#pragma once

void* HwlLibraryOpen(const char* name);
void* HwlLibrarySymbol(void* library, const char* symbol);
void HwlLibraryClose(void* library);
