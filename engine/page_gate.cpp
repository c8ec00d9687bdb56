#include "engine/page_gate.h"

namespace nalvex {

void FixedPacing::After(const PageVisit& visit) {
  switch (visit.kind) {
    case PageKind::Summary:
      return;
    case PageKind::Listing:
      if (visit.refused) return;
      env.Sleep(visit.productive ? pacing.productivePage : pacing.otherPage);
      return;
    case PageKind::Contact:
      env.Sleep(pacing.contactPage);
      return;
  }
}

std::unique_ptr<PageGate> MakePageGate(const Settings& settings, Env& env) {
  return std::make_unique<FixedPacing>(settings.pacing, env);
}

}  // namespace nalvex
