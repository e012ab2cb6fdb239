/*
 * Wraps an opened source, with each of its outputs starting unconnected.
 */
#include "graph/source_filter.h"

namespace media::graph {

SourceFilter::SourceFilter(std::unique_ptr<engine::MediaSource> source)
    : source_(std::move(source)), connected_(source_->Outputs().size(), false) {}

}  // namespace media::graph
