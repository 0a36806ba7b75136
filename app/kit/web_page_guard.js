// Runs in every frame of a disc page before the page's own scripts. WebRTC and WebTransport reach
// the network past the request guard (and WebRTC looks up its servers' names before anything else
// refuses it), so their interfaces are taken from this frame and from every frame it can reach.
// A new frame's first empty document runs no script of ours: the frame is found and cleared as
// soon as it exists, before the code that made it gets it back.
(() => {
  'use strict';
  const taken = [
    'RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceCandidate', 'RTCSessionDescription',
    'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCDtlsTransport', 'RTCIceTransport',
    'RTCSctpTransport', 'RTCCertificate', 'RTCPeerConnectionIceEvent', 'RTCPeerConnectionIceErrorEvent',
    'RTCDataChannelEvent', 'RTCTrackEvent', 'RTCDTMFSender', 'RTCDTMFToneChangeEvent', 'RTCStatsReport',
    'RTCError', 'RTCErrorEvent', 'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame', 'WebTransport',
    'WebTransportError', 'WebTransportBidirectionalStream', 'WebTransportDatagramDuplexStream',
  ];
  // Everything that can put a frame into a document from a script.
  const inserting = {
    Node: ['appendChild', 'insertBefore', 'replaceChild'],
    Element: ['append', 'prepend', 'before', 'after', 'replaceWith', 'replaceChildren', 'insertAdjacentElement',
              'insertAdjacentHTML'],
    CharacterData: ['before', 'after', 'replaceWith'],
    DocumentType: ['before', 'after', 'replaceWith'],
    Document: ['append', 'prepend', 'replaceChildren', 'write', 'writeln', 'execCommand', 'open'],
    DocumentFragment: ['append', 'prepend', 'replaceChildren'],
    Range: ['insertNode', 'surroundContents'],
  };
  const markup = {Element: ['innerHTML', 'outerHTML'], ShadowRoot: ['innerHTML']};
  const frameOwners = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement'];
  const guarded = new WeakSet();

  const getterOf = (object, name) => {
    for (let o = object; o; o = Object.getPrototypeOf(o)) {
      const d = Object.getOwnPropertyDescriptor(o, name);
      if (d) return d.get;
    }
    return undefined;
  };

  const guard = (win) => {
    let doc;
    try {
      if (guarded.has(win)) return;
      doc = win.document;
    } catch (e) {
      return;  // a frame of another origin runs this script itself
    }
    guarded.add(win);
    for (const name of taken) {
      try {
        delete win[name];
      } catch (e) {
      }
    }
    // The page may replace window.length; the frames themselves cannot be hidden from an index.
    const length = getterOf(win, 'length');
    const sweep = () => {
      for (let i = 0, n = length.call(win); i < n; ++i) guard(win[i]);
    };
    const replace = (proto, name, change) => {
      const d = proto && Object.getOwnPropertyDescriptor(proto, name);
      if (!d || !d.configurable) return;
      try {
        Object.defineProperty(proto, name, change(d));
      } catch (e) {
      }
    };
    for (const [type, names] of Object.entries(inserting)) {
      for (const name of names) {
        replace(win[type] && win[type].prototype, name, (d) => {
          if (typeof d.value !== 'function') return d;
          const original = d.value;
          return Object.assign(d, {value: {[name](...args) {
            try {
              return original.apply(this, args);
            } finally {
              sweep();
            }
          }}[name]});
        });
      }
    }
    for (const [type, names] of Object.entries(markup)) {
      for (const name of names) {
        replace(win[type] && win[type].prototype, name, (d) => {
          if (!d.set) return d;
          const set = d.set;
          return Object.assign(d, {set(value) {
            try {
              set.call(this, value);
            } finally {
              sweep();
            }
          }});
        });
      }
    }
    for (const type of frameOwners) {
      for (const name of ['contentWindow', 'contentDocument', 'getSVGDocument']) {
        replace(win[type] && win[type].prototype, name, (d) => {
          if (d.get) {
            const get = d.get;
            return Object.assign(d, {get() {
              sweep();
              return get.call(this);
            }});
          }
          if (typeof d.value !== 'function') return d;
          const original = d.value;
          return Object.assign(d, {value: {[name](...args) {
            sweep();
            return original.apply(this, args);
          }}[name]});
        });
      }
    }
    // Insertions by the parser, and any path not listed above.
    win.addEventListener('DOMNodeInserted', sweep, true);
    doc.addEventListener('DOMNodeInserted', sweep, true);
    new win.MutationObserver(sweep).observe(doc, {childList: true, subtree: true});
    sweep();
  };

  guard(window);
})();
