#pragma once
// Stands in for one entry of the stored Trash listing until the Trash
// listing lands; that code replaces this header with its real record.
namespace clarn {

struct ListedTrashEntry {};

}  // namespace clarn
