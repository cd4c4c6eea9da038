#pragma once

#include <utility>

#include "docmodel/MDynBase.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"

class MChunkHeader;
class MFile;

// Names a base that every path shares (public virtual), as MDynBase and IVPar are. It adds no
// state or function of its own: only the virtual inheritance.
template <class Base>
struct MVirtual : public virtual Base {};

namespace docmodel::detail {

template <class Base>
struct BaseOf {
    using Type = Base;
};
template <class Base>
struct BaseOf<MVirtual<Base>> {
    using Type = Base;
};

template <class First, class...>
struct FirstOf {
    using Type = typename BaseOf<First>::Type;
};

template <class Base>
inline constexpr bool kTaggedBase = BaseOf<Base>::Type::kClass.tag != nullptr;

}  // namespace docmodel::detail

// The members every persistent class would otherwise write out for itself, made from its
// descriptor and its bases: the class record and its registration, GetClass, Cast and
// CopyFrom along the bases in the order given, and the object chunk that nests the chunk of
// every tagged base before the class's own DATA chunk. Write and Read are the object chunk's
// for a class that is stored; any other class keeps those of its base.
//
// The class supplies what is its own, each found by name and each optional:
//   void CopyFields(Derived& other)        its fields, after every base has copied its part;
//   bool WriteData(MFile&)                 its DATA payload (none: an empty DATA chunk);
//   bool ReadData(MFile&, const MChunkHeader&).
// A class that copies or reads differently declares CopyFrom or ReadChunk itself and calls
// these where it needs them.
template <class Derived, class... Bases>
class MDynClassImpl : public Bases... {
public:
    using Bases::Bases...;

    static const MDynClass& StaticClass() {
        // Classes register with the registry when it is first asked for, not before.
        MDynRegistry::Global();
        return Record();
    }
    const MDynClass& GetClass() const override { return StaticClass(); }

    void* Cast(const MDynClass& record) override {
        // Only the record's address counts here, which registering does not change.
        if (&record == &Record()) return static_cast<Derived*>(this);
        void* part = nullptr;
        ((part = this->docmodel::detail::BaseOf<Bases>::Type::Cast(record)) || ...);
        return part;
    }

    void CopyFrom(MDynBase& other) override {
        (this->docmodel::detail::BaseOf<Bases>::Type::CopyFrom(other), ...);
        if (Derived* o = MDynCast<Derived>(&other)) Self().CopyFields(*o);
    }

    bool Write(MFile& stream) override {
        static_assert(kStored || sizeof...(Bases) == 1, "a class that is not stored has one base");
        if constexpr (kStored)
            return Self().WriteChunk(stream);
        else
            return this->OnlyBase::Write(stream);
    }
    bool Read(MFile& stream) override {
        if constexpr (kStored)
            return Self().ReadChunk(stream);
        else
            return this->OnlyBase::Read(stream);
    }

    // This class's own object chunk (the part a derived class nests inside its chunk).
    bool WriteChunk(MFile& stream) {
        return WriteFramedObject(stream, *this, StaticClass(), {PartWriter<Bases>()...},
                                 [this](MFile& s) { return Self().WriteData(s); });
    }
    bool ReadChunk(MFile& stream) {
        return ReadFramedObject(
            stream, StaticClass(), {PartReader<Bases>()...},
            [this](MFile& s, const MChunkHeader& data) { return Self().ReadData(s, data); });
    }

    // The defaults for a class without fields or payload of its own.
    void CopyFields(Derived&) {}
    bool WriteData(MFile&) { return true; }
    bool ReadData(MFile&, const MChunkHeader&) { return true; }

    // Enters the class into `registry` under the names of its bases.
    static void Register(MDynRegistry& registry) {
        constexpr const MDynDescriptor& c = Derived::kClass;
        MDynFactory factory = nullptr;
        if constexpr (c.creatable) factory = &Make;
        registry.Register(Record(), c.name, c.tag, c.major, c.minor, factory,
                          {docmodel::detail::BaseOf<Bases>::Type::kClass.name...});
    }

protected:
    ~MDynClassImpl() override = default;

private:
    static constexpr bool kStored = Derived::kClass.tag != nullptr && Derived::kClass.creatable;
    // The base whose Write and Read a class that is not stored keeps: its only one.
    using OnlyBase = typename docmodel::detail::FirstOf<Bases...>::Type;

    Derived& Self() { return static_cast<Derived&>(*this); }

    template <class Base>
    MDynPartWriter PartWriter() {
        using B = typename docmodel::detail::BaseOf<Base>::Type;
        if constexpr (docmodel::detail::kTaggedBase<Base>)
            return [this](MFile& s) { return this->B::WriteChunk(s); };
        else
            return {};
    }
    template <class Base>
    std::pair<const MDynClass*, MDynPartReader> PartReader() {
        using B = typename docmodel::detail::BaseOf<Base>::Type;
        if constexpr (docmodel::detail::kTaggedBase<Base>)
            return {&B::StaticClass(), [this](MFile& s) { return this->B::ReadChunk(s); }};
        else
            return {nullptr, {}};
    }

    static MDynBase* Make() {
        // A class that keeps its constructor protected (MUID, MDependency) is made as a
        // plain subclass of itself.
        struct Object : Derived {};
        if constexpr (requires { new Derived; })
            return new Derived;
        else
            return new Object;
    }

    // Made when the class registers, so after the registry and before any class derived from
    // it: records go at exit before the registry, each leaving it while its bases are there.
    static MDynClass& Record() {
        static MDynClass record;
        return record;
    }
};

// The classes one registry is made of, in one list: registering, keeping their object files
// in the program and checking them all go by it.
template <class... Classes>
struct MDynClassList {
    static void Register(MDynRegistry& registry) { (Classes::Register(registry), ...); }

    // Calls `visit.template operator()<Class>()` for every class in order.
    template <class Visit>
    static void ForEach(Visit&& visit) {
        (visit.template operator()<Classes>(), ...);
    }
};
