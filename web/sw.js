// The page's service worker: it keeps this build's files, so that the page
// runs offline once it has been loaded. Its cache is named by the build (the
// digest of the page's files, written in when the site folder is made), so
// that a new build's worker fills a cache of its own and takes the old ones
// away.
'use strict';

const CACHE = 'noctavel-@NOCTAVEL_BUILD@';
const FILES = [@NOCTAVEL_FILES@];

// The files from the server itself, past the browser's HTTP cache, which may
// still hold an earlier build's.
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
      .then((cache) => cache.addAll(FILES.map((file) => new Request(file, {cache: 'reload'}))))
      .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
      .then((keys) => Promise.all(keys
          .filter((key) => key.startsWith('noctavel-') && key !== CACHE)
          .map((key) => caches.delete(key))))
      .then(() => self.clients.claim()));
});

// The network first, so that a page online is always the one published; its
// own files from the cache when the network fails. The address's settings
// are no part of a file's name.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).catch(async (error) => {
    const kept = await caches.open(CACHE).then((cache) => cache.match(request, {ignoreSearch: true}));
    if (kept) return kept;
    throw error;
  }));
});
