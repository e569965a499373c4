// The pictures come in through the resource objects that Qt adds to this
// library; this file only gives the library a body.
namespace vortane_resources {
void Linked() {}
} // namespace vortane_resources
