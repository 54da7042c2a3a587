#pragma once

#include <httplib.h>

namespace sitedouble {

// The site's download API for the desktop edition, answered with real files:
//   GET /api/drive/netease/song/<digits>/download?level=…      audio/wav "歌曲 <id>.wav"
//   GET /api/drive/netease/playlist/<digits>/download?level=…  application/zip "歌单 <id>.zip"
//   GET /api/drive/share/<token>?download=1                    audio/flac "唱片.flac"
//   GET /api/drive/share/<token>/file/<24 hex>?download=1      audio/flac "<id>.flac"
//   GET /ws/oskel/files/<32 hex>?download=1                    the attachment "附件.bin", only
//       with the file drive's session cookie ("oskel_session=…") and an "X-Oskel-Account"
//       header; 401 {"error"} otherwise
// Names come in the extended form of "Content-Disposition". False for any other path.
bool answerDownload(const httplib::Request& request, httplib::Response& response);

} // namespace sitedouble
