// Services/TlsSrp/TlsSrpFactory.h
// Inside the module (and its test support): the key-exchange factory of one flavour.
#pragma once

#include "Services/Tls/Tls.h"

class CSrp;
class CSrp2;

// Takes ownership of the SRP object; one reference.
ITlsKeyExchangeFactory* TlsSrpFactoryCreate(CSrp* srp, CSrp2* srp2);
void TlsSrpAddExtension(CTls* connection, const char* user);
