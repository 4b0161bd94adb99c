// Identity of the component-layer tests' component.
#pragma once
#include "outside/com/com.h"

inline const vt::com::Guid CLSID_TestAnswer =
    vt::com::guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
inline const vt::com::Guid IID_ITestAnswer =
    vt::com::guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1}");
inline const vt::com::Guid LIBID_TestAnswer =
    vt::com::guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2}");

// ITestAnswer is the interface the test component exposes. IID_ITestAnswer above is the id
// Answer::findInterface compares against.
class ITestAnswer : public vt::com::IUnknown {
  public:
    virtual int answer() = 0;
};
