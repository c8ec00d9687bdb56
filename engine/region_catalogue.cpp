#include "engine/search_engine.h"
