#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Status.h"

class MStlBase;

namespace mesh::detail {

// A row-major affine map: x' = m[0][0] x + m[0][1] y + m[0][2] z + m[0][3], and so on.
using M3mfTransform = std::array<std::array<double, 4>, 3>;

// A 3MF package being made through lib3mf: mesh objects, objects of components, and build
// items that place them. The writer of parts uses it, and so do tests that need packages the
// writer never makes (components, transforms).
class M3mfPackage {
public:
    M3mfPackage();
    ~M3mfPackage();
    M3mfPackage(const M3mfPackage&) = delete;
    M3mfPackage& operator=(const M3mfPackage&) = delete;

    // A mesh object of the mesh's facets (in file units); gives its index for the others.
    Status AddMesh(const std::string& name, const MStlBase& mesh, size_t* object);
    // An object of components: earlier objects, each placed by its transform.
    Status AddComponents(const std::string& name,
                         const std::vector<std::pair<size_t, M3mfTransform>>& components,
                         size_t* object);
    // A build item: the object placed by `transform` (nullptr: none).
    Status AddBuildItem(size_t object, const M3mfTransform* transform);
    // The package's bytes.
    Status Write(std::vector<uint8_t>* bytes);

private:
    struct Model;
    std::unique_ptr<Model> m_model;
};

}  // namespace mesh::detail
