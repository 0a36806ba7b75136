#pragma once

// The scale tour's pass through Documents (-perfLog): kept apart from the screen, which knows
// nothing of it.

namespace orvane::app {

class AppModel;
class DocumentsScreen;

namespace DocumentsTour {

// When the tour asks for this screen: the first document type chosen in the type filter, as a user
// would pick it, then all types again.
void attach(DocumentsScreen& screen, AppModel& model);

}  // namespace DocumentsTour

}  // namespace orvane::app
