// Veilmark's service worker: opens a locked site's sealed files (images, style sheets, scripts,
// fonts, PDFs, videos) for a reader who has unlocked one of its pages. Each sealed file names its
// site; a page of the site, once unlocked, puts the site's content key (a non-extractable
// CryptoKey) into IndexedDB (database "veilmark", store "keys", under "files:" and the site id),
// and this worker takes it from there. Without that key a sealed file's address gives its sealed
// bytes, as it does to anyone without the worker. Pages, and files that are not sealed, pass
// through untouched. docs/locked-page-formats.md ("Sealed files") describes the bytes.
"use strict";
var CHUNK = {{kChunkSize}}, TAG = 16, SEALED = CHUNK + TAG, HEADER = {{kSealedFileHeaderSize}};
var MAGIC = "{{kSealedFileMagic}}", VERSION = {{kStrongVersion2}}, NAME = "{{kServiceWorkerName}}";
var encoder = new TextEncoder();

self.addEventListener("install", function () { self.skipWaiting(); });
// The page that registered the worker waits until the worker controls it before it writes its
// document, so the document's first view already comes through here.
self.addEventListener("activate", function (event) { event.waitUntil(self.clients.claim()); });

// Content types by extension: a sealed file's own type is not known to the server.
var TYPES = {
  css: "text/css; charset=utf-8", js: "text/javascript; charset=utf-8", mjs: "text/javascript; charset=utf-8",
  json: "application/json", map: "application/json", xml: "application/xml", txt: "text/plain; charset=utf-8",
  md: "text/markdown; charset=utf-8", csv: "text/csv; charset=utf-8", svg: "image/svg+xml", png: "image/png",
  jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", avif: "image/avif", ico: "image/x-icon",
  bmp: "image/bmp", woff: "font/woff", woff2: "font/woff2", ttf: "font/ttf", otf: "font/otf", eot: "application/vnd.ms-fontobject",
  pdf: "application/pdf", zip: "application/zip", gz: "application/gzip", mp4: "video/mp4", m4v: "video/mp4",
  webm: "video/webm", ogv: "video/ogg", mov: "video/quicktime", mp3: "audio/mpeg", m4a: "audio/mp4", ogg: "audio/ogg",
  oga: "audio/ogg", opus: "audio/ogg", wav: "audio/wav", flac: "audio/flac", vtt: "text/vtt; charset=utf-8",
  wasm: "application/wasm", epub: "application/epub+zip", doc: "application/msword",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
};
function Type(path) {
  var name = path.slice(path.lastIndexOf("/") + 1), dot = name.lastIndexOf(".");
  return (dot > 0 && TYPES[name.slice(dot + 1).toLowerCase()]) || "application/octet-stream";
}

self.addEventListener("fetch", function (event) {
  var request = event.request;
  if (request.method !== "GET") return;
  var url = new URL(request.url), scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || url.pathname.indexOf(scope.pathname) !== 0) return;
  // The file's path under the site's root, as the folder job named it when sealing.
  var path;
  try {
    path = url.pathname.slice(scope.pathname.length).split("/").map(decodeURIComponent).join("/");
  } catch (e) {
    return;
  }
  if (path === "" || path.slice(-1) === "/" || /\.html?$/i.test(path) || path === NAME) return;
  event.respondWith(Answer(request, url, path));
});

// The bytes of a response's body, taken as asked: `Take(n)` gives n bytes, fewer only at the end.
function Source(reader) {
  var parts = [], have = 0, ended = false;
  function Fill(size) {
    if (have >= size || ended) return Promise.resolve();
    return reader.read().then(function (result) {
      if (result.done) ended = true;
      else if (result.value.length) {
        parts.push(result.value);
        have += result.value.length;
      }
      return Fill(size);
    });
  }
  return {
    Take: function (size) {
      return Fill(size).then(function () {
        var count = Math.min(size, have), out = new Uint8Array(count), at = 0;
        while (at < count) {
          var part = parts[0], take = Math.min(part.length, count - at);
          out.set(part.subarray(0, take), at);
          at += take;
          if (take === part.length) parts.shift();
          else parts[0] = part.subarray(take);
        }
        have -= count;
        return out;
      });
    },
    Rest: function () {
      have = 0;
      return parts.splice(0, parts.length);
    },
    Cancel: function () { return reader.cancel().then(null, function () { }); }
  };
}

function UrlText(bytes) {
  return btoa(String.fromCharCode.apply(null, bytes)).split("+").join("-").split("/").join("_").split("=").join("");
}
function Nonce(index, last) {
  var nonce = new Uint8Array(12);
  for (var at = 10, rest = index; at >= 0; at--, rest = Math.floor(rest / 256)) nonce[at] = rest % 256;
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// The site's content key when a page of the site has put it here and it has not run out.
function SiteKey(site) {
  return new Promise(function (resolve) {
    var open = indexedDB.open("veilmark", 1);
    open.onupgradeneeded = function () { open.result.createObjectStore("keys"); };
    open.onerror = function () { resolve(null); };
    open.onsuccess = function () {
      var db = open.result, get;
      try {
        get = db.transaction("keys", "readonly").objectStore("keys").get("files:" + site);
      } catch (e) {
        db.close();
        return resolve(null);
      }
      get.onsuccess = function () {
        db.close();
        var record = get.result;
        var good = record && record.key && record.key.type === "secret" && typeof record.expires === "number" && Date.now() < record.expires;
        resolve(good ? record.key : null);
      };
      get.onerror = function () { db.close(); resolve(null); };
    };
  });
}

// The range a Range header asks of a file of `size` bytes: [first, last], null for all of it,
// or false when it cannot be answered.
function Range(header, size) {
  if (!header) return null;
  var match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === "" && match[2] === "")) return null;
  var first, last;
  if (match[1] === "") {
    first = Math.max(0, size - Number(match[2]));
    last = size - 1;
  } else {
    first = Number(match[1]);
    last = match[2] === "" ? size - 1 : Math.min(Number(match[2]), size - 1);
  }
  return first <= last && first < size ? [first, last] : false;
}

function Answer(request, url, path) {
  return fetch(url.href, { credentials: "same-origin", cache: request.cache === "only-if-cached" ? "default" : request.cache })
    .then(function (response) {
      if (!response.ok || !response.body) return response;
      var source = Source(response.body.getReader());
      return source.Take(HEADER).then(function (header) {
        var sealed = header.length === HEADER && header[MAGIC.length] === VERSION;
        for (var i = 0; sealed && i < MAGIC.length; i++) sealed = header[i] === MAGIC.charCodeAt(i);
        var site = sealed ? UrlText(header.subarray(MAGIC.length + 1, MAGIC.length + 17)) : null;
        return (sealed ? SiteKey(site) : Promise.resolve(null)).then(function (ck) {
          if (!ck) return AsItCame(response, header, source);
          return Opened(request, response, header, source, ck, site, path);
        });
      });
    });
}

// The response as the server gave it (a public file, or a sealed one without its key).
function AsItCame(response, header, source) {
  var body = new ReadableStream({
    start: function (controller) {
      if (header.length) controller.enqueue(header);
      source.Rest().forEach(function (part) { controller.enqueue(part); });
    },
    pull: function (controller) {
      return source.Take(65536).then(function (part) {
        if (part.length) controller.enqueue(part);
        else controller.close();
      });
    },
    cancel: function () { return source.Cancel(); }
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

function Opened(request, response, header, source, ck, site, path) {
  var salt = header.slice(MAGIC.length + 17, HEADER);
  var info = encoder.encode("{{kV2FileKeyInfo}}" + site + "{{kV2FileKeyPath}}" + path);
  return crypto.subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: salt, info: info }, ck,
                                 { name: "AES-GCM", length: 256 }, false, ["decrypt"]).then(function (key) {
    // The plain size, from the sealed size: every chunk but the last is whole.
    var length = Number(response.headers.get("Content-Length")), size = null;
    if (response.headers.get("Content-Length") !== null && length >= HEADER + TAG) {
      var chunks = Math.ceil((length - HEADER) / SEALED);
      size = length - HEADER - chunks * TAG;
    }
    var range = size === null ? null : Range(request.headers.get("Range"), size);
    if (range === false) {
      source.Cancel();
      return new Response(null, { status: 416, headers: { "Content-Range": "bytes */" + size } });
    }
    var first = range ? range[0] : 0, last = range ? range[1] : Infinity;
    var index = 0, current = null, at = 0;
    // Opens the next chunk; gives its plain bytes, or null for a chunk wholly before the range.
    function Next() {
      var read = current ? Promise.resolve(current) : source.Take(SEALED);
      return read.then(function (sealed) {
        return source.Take(SEALED).then(function (next) {
          var end = sealed.length < SEALED || next.length === 0;
          if (sealed.length < TAG || (end && index > 0 && sealed.length === TAG)) throw new Error("cut off");
          current = end ? null : next;
          var from = at, chunk = index++;
          at += sealed.length - TAG;
          if (at <= first && !end) return { plain: null, from: from, end: end };
          return crypto.subtle.decrypt({ name: "AES-GCM", iv: Nonce(chunk, end), additionalData: header, tagLength: 128 }, key, sealed)
            .then(function (plain) { return { plain: new Uint8Array(plain), from: from, end: end }; });
        });
      });
    }
    // The first chunk is opened before answering, so a file that does not open (damaged, moved
    // to another path, another site's) is a failed request rather than a broken one.
    return Next().then(function (opened) {
      var waiting = opened, done = false;
      var body = new ReadableStream({
        pull: function (controller) {
          var step = waiting ? Promise.resolve(waiting) : Next();
          waiting = null;
          return step.then(function (chunk) {
            if (chunk.plain) {
              var start = Math.max(first, chunk.from) - chunk.from, stop = Math.min(last + 1, chunk.from + chunk.plain.length) - chunk.from;
              if (stop > start) controller.enqueue(chunk.plain.subarray(start, stop));
            }
            if (chunk.end || chunk.from + (chunk.plain ? chunk.plain.length : 0) > last) {
              done = true;
              controller.close();
              if (!chunk.end) source.Cancel();
            }
          });
        },
        cancel: function () { if (!done) return source.Cancel(); }
      });
      var headers = { "Content-Type": Type(path), "Accept-Ranges": "bytes", "Cache-Control": "no-store" };
      if (size !== null) headers["Content-Length"] = String(range ? last - first + 1 : size);
      if (range) headers["Content-Range"] = "bytes " + first + "-" + last + "/" + size;
      return new Response(body, { status: range ? 206 : 200, headers: headers });
    }, function () {
      source.Cancel();
      return Response.error();
    });
  });
}
