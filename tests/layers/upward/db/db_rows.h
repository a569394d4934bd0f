// A fixture for the layer check: the database layer reaching up into the dispatcher.
#pragma once
#include "core/dispatch.h"
