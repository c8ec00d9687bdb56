#include "engine/search_engine.h"

namespace nalvex {

namespace {
CSearchEngine* g_engine = nullptr;
}

CSearchEngine* CSearchEngine::Instance() {
  if (g_engine == nullptr) g_engine = new CSearchEngine();
  return g_engine;
}

void CSearchEngine::Destroy() {
  delete g_engine;
  g_engine = nullptr;
}

CSearchEngine::CSearchEngine() = default;
CSearchEngine::~CSearchEngine() = default;

}  // namespace nalvex
