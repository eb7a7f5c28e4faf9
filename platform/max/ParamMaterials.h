#pragma once
// Materials and maps of this host: generic objects whose parameters (one
// block, declared per class) are reached by their internal names, as
// scripts and plug-ins configure the application's and the renderer's
// materials. A class is registered with its ids and parameter list; the
// core interface then creates it by class id. The standard, multi/sub,
// composite and colour-map classes of the application are declared here.

#include <memory>
#include <string>
#include <vector>

#include "platform/max/ClassDesc.h"
#include "platform/max/Mtl.h"

constexpr ParamType2 TYPE_TEXMAP_TAB = static_cast<ParamType2>(TYPE_TEXMAP + TYPE_TAB);

// One parameter of a generic class; colours are TYPE_RGBA.
struct ParamSpec {
    std::wstring name;
    ParamType2 type;
    float number = 0.0f;
    Point3 colour{0.0f, 0.0f, 0.0f};
    int tabSize = 0;
};

class ParamClassDesc : public ClassDesc2 {
public:
    ParamClassDesc(SClass_ID superClass, Class_ID id, std::wstring name,
                   const std::vector<ParamSpec>& params);
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const MCHAR* ClassName() override { return name_.c_str(); }
    const MCHAR* NonLocalizedClassName() override { return name_.c_str(); }
    SClass_ID SuperClassID() override { return superClass_; }
    Class_ID ClassID() override { return id_; }
    const MCHAR* Category() override { return L""; }
    ParamBlockDesc2* Block() { return block_.get(); }

private:
    SClass_ID superClass_;
    Class_ID id_;
    std::wstring name_;
    std::unique_ptr<ParamBlockDesc2> block_;
};

// Registers a generic class in the class directory (once per class id).
ParamClassDesc* RegisterParamClass(SClass_ID superClass, Class_ID id, const std::wstring& name,
                                   const std::vector<ParamSpec>& params);
// Removes a class from the directory (the host unloads a renderer).
void UnregisterParamClass(SClass_ID superClass, Class_ID id);

// Shared by generic materials and maps: the block and the sub-objects held
// in its material and map parameters, in parameter order.
template <class Base>
class ParamObject : public Base {
public:
    explicit ParamObject(ParamClassDesc* desc);
    ~ParamObject() override;
    Class_ID ClassID() override { return desc_->ClassID(); }
    void GetClassName(MSTR& s, bool) const override { s = desc_->ClassName(); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? block_ : nullptr; }

protected:
    void SetReference(int i, RefTargetHandle target) override;
    // Sub-objects of one parameter type (TYPE_MTL or TYPE_TEXMAP).
    std::vector<std::pair<ParamID, int>> Slots(ParamType2 base);

    ParamClassDesc* desc_;
    IParamBlock2* block_ = nullptr;
};

class ParamMtl : public ParamObject<Mtl> {
public:
    using ParamObject<Mtl>::ParamObject;
    int NumSubMtls() override { return static_cast<int>(Slots(TYPE_MTL).size()); }
    Mtl* GetSubMtl(int i) override;
    void SetSubMtl(int i, Mtl* m) override;
    int NumSubTexmaps() override { return static_cast<int>(Slots(TYPE_TEXMAP).size()); }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
};

class ParamTexmap : public ParamObject<Texmap> {
public:
    using ParamObject<Texmap>::ParamObject;
    int NumSubTexmaps() { return static_cast<int>(Slots(TYPE_TEXMAP).size()); }
    Texmap* GetSubTexmap(int i);
};

// The application's Multi/Sub-Object material: slots of materials with names.
class MultiMtl : public ParamMtl {
public:
    using ParamMtl::ParamMtl;
    void SetNumSubMtls(int n);
    void SetSubMtlAndName(int i, Mtl* m, const MSTR& name);
    MSTR GetSubMtlSlotName(int i) const;

private:
    std::vector<MSTR> slotNames_;
};

const Class_ID kStandardMaterialClassID(0x00000002, 0);
const Class_ID kMultiMaterialClassID(0x00000200, 0);
const Class_ID kCompositeMapClassID(0x00000280, 0);
const Class_ID kColorMapClassID(0x139f22c5, 0x43e061c2);
const Class_ID kVertexColorMapClassID(0x00934851, 0);
const Class_ID kCellularMapClassID(0xc90017a5, 0x111940bb);
const Class_ID kNoiseMapClassID(0x00000234, 0);
const Class_ID kMixMapClassID(0x00000230, 0);

// Registers the application's own material and map classes (idempotent).
void RegisterStandardMaterialClasses();
Mtl* NewDefaultStdMat();
MultiMtl* NewDefaultMultiMtl();

// The handle scripts find an animatable by: unique for the process, 64 bit.
uint64_t GetHandleByAnim(Animatable* anim);
Animatable* GetAnimByHandle(uint64_t handle);
// Forgets a dying animatable's handle.
void ReleaseAnimHandle(Animatable* anim);
