#pragma once
// The engine reaches the scope guard by its old name.
#include "ScopeGuard.h"
