/*
 * Ties ZmrHoldRegistry and ZmrReleaseRegistry to the object's lifetime, so scope pairs them.
 */
#include "platform/registration_lock.h"

#include "platform/win.h"

RegistrationLock::RegistrationLock() { ZmrHoldRegistry(); }
RegistrationLock::~RegistrationLock() { ZmrReleaseRegistry(); }
