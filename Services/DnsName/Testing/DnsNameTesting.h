// Services/DnsName/Testing/DnsNameTesting.h
// The domain settings' reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Every domain back to the built-in one.
void DnsNameResetBases();
