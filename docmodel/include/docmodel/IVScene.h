#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVObject.h"
#include "docmodel/IVViewPoint.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"
#include "foundation/MString.h"

class IVPar;
class MUIDTable;

// What a document shows: a list of entries (viewer object, its display parameter object, a
// signed layer key, an enabled flag and a placement), a view point (the IVViewPoint part) and
// the scene's axis orientation (the IVAxisOrient part, whose code is the scene's code), and a
// name. Entries are kept sorted by layer key, ascending as signed bytes, in the order added
// within one key. The object chunk "IVSCN" holds the IVVPNT chunk and the DATA chunk; the
// axis part is not stored.
class IVScene : public MDynClassImpl<IVScene, IVViewPoint, IVAxisOrient> {
public:
    static constexpr MDynDescriptor kClass{
        .name = "IVScene", .tag = "IVSCN", .major = 2, .minor = 2};

    // After the view point and axis parts: name and option value; entries are not copied.
    void CopyFields(IVScene& other);

    // Adds an entry after every entry whose key is less than or equal to `layer`, enabled,
    // with its placement computed; returns its index, or -1 (nothing added) for an empty
    // object handle.
    int AddObject(const MDynPtr<IVObject>& object, const MDynPtr<MDynBase>& parameters,
                  int8_t layer);
    // Removes entry `index`; an index beyond the count does nothing.
    void RemoveObject(size_t index);

    size_t GetCount() const { return m_objects.size(); }
    // Empty handles and null pointers for an index beyond the count.
    MDynPtr<IVObject> GetObjectHandle(size_t i) const;
    MDynPtr<MDynBase> GetParameterHandle(size_t i) const;
    IVObject* GetObject(size_t i) const;
    IVPar* GetParameters(size_t i) const;
    int8_t GetLayer(size_t i) const { return i < m_layers.size() ? m_layers[i] : 0; }
    bool IsEnabled(size_t i) const { return i < m_enabled.size() && m_enabled[i] != 0; }
    void SetEnabled(size_t i, bool enabled);
    // The entry's transform from its object's coordinates into the scene (inverse of the
    // scene's axis transform ∘ the object's axis transform), made on first use; null for an
    // index beyond the count.
    IVTransform* GetPlacement(size_t i);
    void UpdatePlacement(size_t i);
    void UpdateAllPlacements();

    // Entries that are enabled, whose object is visible and whose parameter object is visible
    // (an entry without parameter object is left out). Empty results hold the largest finite
    // float as minimum and its negation as maximum.
    // 2-D extents of those entries: {x0, x1, y0, y1}.
    void GetExtent(float extent[4]);
    // Their boxes, each mapped corner by corner through its placement: {x0, x1, y0, y1, z0, z1}.
    void GetBoundingBox(float box[6]);

    // Gives the view point one of the fourteen standard views (1..14); other values do nothing.
    void SetStandardView(int n);

    // How many entries have an object whose kind has bit k set, and the bits with a count.
    uint32_t KindCount(int bit) const { return bit >= 0 && bit < 4 ? m_kindCounts[bit] : 0; }
    uint8_t KindSummary() const { return m_kindSummary; }

    const MString& Name() const { return m_name; }
    void SetName(std::string_view name) { m_name = name; }
    uint32_t OptionValue() const { return m_option; }
    void SetOptionValue(uint32_t value) { m_option = value; }

    // DATA payload (version 2.2): u32 N (entries whose object class has a tag), N entries of
    // "SC" + object reference, u8 has-parameters, ["SC" + parameter reference], i8 layer, u8
    // enabled; then u16 name length + name bytes, u32 option value.
    bool WriteData(MFile& stream);
    // Minor 0 carries no layer keys, enabled flags, name or option; minor 1 adds keys, name and
    // option; minor 2 the enabled flags. N is checked against the payload before anything is
    // reserved. Entries whose object tag is unknown (or names no viewer object) are dropped.
    // The previous entries, placements and kind counters are all replaced.
    bool ReadData(MFile& stream, const MChunkHeader& data);

protected:
    ~IVScene() override = default;

private:
    void Clear();
    void CountKind(uint8_t kind, int delta);
    bool Shown(size_t i) const;

    std::vector<MDynPtr<IVObject>> m_objects;
    std::vector<MDynPtr<MDynBase>> m_parameters;
    std::vector<int8_t> m_layers;
    std::vector<std::unique_ptr<IVTransform>> m_placements;
    std::vector<uint8_t> m_enabled;
    uint32_t m_kindCounts[4] = {0, 0, 0, 0};
    uint8_t m_kindSummary = 0;
    MString m_name{"Scene 1"};
    uint32_t m_option = 1;
};
