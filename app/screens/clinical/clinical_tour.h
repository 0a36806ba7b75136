#pragma once

// The scale tour's pass through Conditions & Meds (-perfLog): kept apart from the screen, which
// knows nothing of it.

namespace orvane::app {

class AppModel;
class ClinicalScreen;

namespace ClinicalTour {

// When the tour asks for this screen: the condition with the most mentions, its detail paged
// through to the end, every wording listed and paged through, then the medication timeline and the
// vaccinations paged through, and last the Medications tab shown.
void attach(ClinicalScreen& screen, AppModel& model);

}  // namespace ClinicalTour

}  // namespace orvane::app
