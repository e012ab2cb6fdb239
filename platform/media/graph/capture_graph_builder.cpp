/*
 * Implements the capture graph builder's calls by handing them to the filter graph it is given.
 * SetFiltergraph must come first, as the other two answer E_UNEXPECTED without a graph. They reach
 * the graph's IFilterGraphBuilding interface to add the ASF writer and to connect a source to it.
 */
#include "graph/capture_graph_builder.h"

#include "graph/graph_internal.h"
#include "text/narrow_wide.h"

namespace media::graph {

HRESULT CaptureGraphBuilder::SetFiltergraph(IGraphBuilder* pfg) {
  if (!pfg) return E_POINTER;
  // A second call with the same graph, compared by identity, is accepted; a different graph is
  // refused.
  if (graph_) return IdentityOf(graph_.Get()) == IdentityOf(pfg) ? S_OK : E_UNEXPECTED;
  graph_ = ComPtr<IGraphBuilder>(pfg);
  return S_OK;
}

HRESULT CaptureGraphBuilder::SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                               IFileSinkFilter** ppSink) {
  // Out-parameters are cleared before any check, so every failure leaves them null.
  if (ppf) *ppf = nullptr;
  if (ppSink) *ppSink = nullptr;
  if (!graph_) return E_UNEXPECTED;
  if (!pType || !lpstrFile) return E_POINTER;
  if (!IsEqualGUID(*pType, MEDIASUBTYPE_Asf)) return E_NOTIMPL;
  if (lpstrFile[0] == u'\0') return E_INVALIDARG;
  auto building = graph_.As<IFilterGraphBuilding>();
  if (!building) return E_NOINTERFACE;

  ComPtr<IBaseFilter> writer;
  if (HRESULT hr = building->AddAsfWriter(text::WideToNarrow(lpstrFile), writer.Put()); FAILED(hr)) return hr;
  if (ppSink) {
    if (HRESULT hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(ppSink)); FAILED(hr))
      return hr;
  }
  // The local reference passes to the caller; when ppf is null the ComPtr releases it on return.
  if (ppf) *ppf = writer.Detach();
  return S_OK;
}

HRESULT CaptureGraphBuilder::RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                          IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) {
  if (!graph_) return E_UNEXPECTED;
  if (!pSource || !pfRenderer) return E_POINTER;
  // Pin categories, media-type filters and chosen compressors are not part of this framework.
  if (pCategory || pType || pfCompressor) return E_NOTIMPL;
  auto building = graph_.As<IFilterGraphBuilding>();
  if (!building) return E_NOINTERFACE;
  return building->ConnectToWriter(pSource, pfRenderer);
}

}  // namespace media::graph
