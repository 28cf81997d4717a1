// Fuzz target: any bytes run as a script on a context with natives that pop, push, nest runs and
// reset, as hosts do; then the disassembler, whose text must assemble back into the same bytes.
#include "Core/Platform/Error.h"
#include "Services/Script/ScriptAsm.h"
#include "Services/Script/ScriptContext.h"

#include <csignal>
#include <cstring>
#include <vector>

namespace {

const u8* s_code = nullptr;
u32 s_length = 0;
u32 s_nestedLeft = 0;  // nested runs can call nested runs: bound the work per input

// Pops what is there by its type and pushes a result, like the audio host's natives.
void NativeArgs(IScriptContext* c, u32 userData) {
    switch (c->GetTopType()) {
        case SCRIPT_TYPE_TOKEN:
            c->PushToken(u32(c->PopToken()), userData);
            break;
        case SCRIPT_TYPE_NUMBER:
            c->PushFloat(c->PopFloat() * 0.5f);
            break;
        default:
            c->PushInt(c->PopInt() + userData);
            break;
    }
}

// Runs the tail of the input (from the offset in userData's low byte) on the same context.
void NativeNested(IScriptContext* c, u32 userData) {
    if (!s_nestedLeft)
        return;
    --s_nestedLeft;
    u32 offset = (userData & 0xFF) % (s_length + 1);
    c->Run(s_code + offset, s_length - offset, userData + 1);
}

void NativeReset(IScriptContext* c, u32) {
    c->Reset();
}

void NativeFill(IScriptContext* c, u32) {
    while (c->GetStackSize() < SCRIPT_STACK_BYTES - 9)
        c->PushToken(1, 2);
    c->PushFloat(1.0f);  // may overflow
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 0x20000)
        return 0;
    // An exact-size copy so that ASan sees any read past the script.
    std::vector<u8> code(data, data + size);
    s_code = code.data();
    s_length = u32(size);
    s_nestedLeft = 64;

    IScriptContext* context = ScriptContextCreate();
    context->RegisterFunction(NativeArgs);
    context->RegisterFunction(NativeNested);
    context->RegisterFunction(NativeReset);
    context->RegisterFunction(NativeFill);
    context->PushFloat(2.0f);
    bool ok = context->Run(s_code, s_length, 0);
    // The stack never exceeds its bytes; the error text is one of the table's.
    if (context->GetStackSize() > SCRIPT_STACK_BYTES || !context->GetErrorText())
        __builtin_trap();
    if (ok != (context->GetErrorText() == ScriptErrorText(SCRIPT_ERROR_NONE)))
        __builtin_trap();
    while (context->GetStackSize())
        context->PopToken();
    context->Release();

    TString<char> text;
    ScriptDisassemble(s_code, s_length, &text);
    TArray<u8> again;
    if (!ScriptAssemble(text.Str(), &again) || again.Count() != size ||
        (size && std::memcmp(again.Ptr(), s_code, size)))
        __builtin_trap();
    return 0;
}
