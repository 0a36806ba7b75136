// Keeps the application library non-empty while its folders fill up.
namespace orvane::app {}
