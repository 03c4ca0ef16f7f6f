// The host has no metafiles, so a metafile picture of the control cannot be rendered here;
// drawing goes through IViewObject::Draw.
#include "hosting/control.h"

HRESULT ZmrRenderMetafile(Czemriktamctrl*, SIZEL, STGMEDIUM*) { return DV_E_TYMED; }
