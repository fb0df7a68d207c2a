// The page interface: injected at document creation into the main frame of every page, local or
// remote, before the page's own scripts. It defines the frozen global `window.quendra` with
// invoke(name, args) -> Promise, listen(event, handler) -> Promise<unlisten> and
// emit(event, payload) -> Promise, emitTo(window, event, payload), urlDeFichero(path) -> the address
// that reads a local file the page was handed, and one object per family of
// the shell's own operations (quendra.ventana.titulo(), quendra.menu.nuevo({...})...). The native
// side decides who may call what from the page's window and the address the engine reports for it;
// nothing here is trusted for that.
(function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'quendra')) return;
  var transporte = window.qt && window.qt.webChannelTransport;
  if (!transporte) return;

  var QWebChannel = (function (module, exports) {
    /*@QWEBCHANNEL@*/
    return QWebChannel;
  })(undefined, undefined);

  // One token per document: replies and listeners of an earlier document of this page are not ours.
  var documento = (window.crypto && window.crypto.getRandomValues)
    ? Array.prototype.map.call(window.crypto.getRandomValues(new Uint32Array(4)), function (n) {
        return n.toString(16);
      }).join('-')
    : String(Math.random()).slice(2) + String(Date.now());
  var siguiente = 1;
  var pendientes = new Map();  // call id -> {resolver, rechazar}
  var oyentes = new Map();     // event name -> Map(listener id -> handler)
  var puente = null;
  var cola = [];

  function enviar(accion) {
    if (puente) accion(); else cola.push(accion);
  }

  function aBase64(bytes) {
    var partes = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      partes.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(partes.join(''));
  }

  function deBase64(texto) {
    var binario = atob(texto);
    var bytes = new Uint8Array(binario.length);
    for (var i = 0; i < binario.length; i++) bytes[i] = binario.charCodeAt(i);
    return bytes.buffer;
  }

  function llamar(metodo, argumentos) {
    return new Promise(function (resolver, rechazar) {
      var id = String(siguiente++);
      pendientes.set(id, { resolver: resolver, rechazar: rechazar });
      enviar(function () { puente[metodo].apply(puente, [documento, id].concat(argumentos)); });
    });
  }

  function invoke(nombre, args) {
    var tipo = 'json';
    var carga;
    if (args instanceof ArrayBuffer) {
      tipo = 'bytes';
      carga = aBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      tipo = 'bytes';
      carga = aBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      try {
        carga = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(String(e));
      }
      if (carga === undefined) carga = '{}';
    }
    return llamar('invocar', [String(nombre), tipo, carga]);
  }

  function listen(evento, manejador) {
    if (typeof manejador !== 'function') return Promise.reject('listen: handler must be a function');
    evento = String(evento);
    var id = String(siguiente++);
    return llamar('escuchar', [evento, id]).then(function () {
      if (!oyentes.has(evento)) oyentes.set(evento, new Map());
      oyentes.get(evento).set(id, manejador);
      return function unlisten() {
        var mapa = oyentes.get(evento);
        if (!mapa || !mapa.delete(id)) return Promise.resolve();
        if (mapa.size === 0) oyentes.delete(evento);
        return llamar('dejar_de_escuchar', [evento, id]).then(function () {});
      };
    });
  }

  // Callbacks a page hands to the shell's operations (a menu item's action, a tray icon's clicks)
  // travel as {canal: id}; the native side's notices come back to them by that id.
  var canales = new Map();
  function conCanales(valor) {
    if (typeof valor === 'function') {
      var canal = String(siguiente++);
      canales.set(canal, valor);
      return { canal: canal };
    }
    if (Array.isArray(valor)) return valor.map(conCanales);
    if (valor && typeof valor === 'object' && !ArrayBuffer.isView(valor) && !(valor instanceof ArrayBuffer)) {
      var copia = {};
      Object.keys(valor).forEach(function (k) { copia[k] = conCanales(valor[k]); });
      return copia;
    }
    return valor;
  }

  // The shell's own operations by family, `quendra.<family>.<operation>(args)`, every one the build
  // describes; which of them a page may call is decided natively.
  var familias = /*@OPERACIONES@*/{};
  var operaciones = {};
  Object.keys(familias).forEach(function (familia) {
    var funciones = {};
    familias[familia].forEach(function (operacion) {
      funciones[operacion] = function (args) {
        return invoke(familia + ':' + operacion, conCanales(args === undefined ? {} : args));
      };
    });
    operaciones[familia] = Object.freeze(funciones);
  });

  function emitTo(ventana, evento, carga) {
    var texto;
    try {
      texto = JSON.stringify(carga === undefined ? null : carga);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return llamar('emitir', [String(evento), texto === undefined ? 'null' : texto, String(ventana)])
      .then(function () {});
  }

  function emit(evento, carga) {
    var texto;
    try {
      texto = JSON.stringify(carga === undefined ? null : carga);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return llamar('emitir', [String(evento), texto === undefined ? 'null' : texto, '']).then(function () {});
  }

  // The address through which the page reads a local file it was handed (a chosen file, the
  // clipboard's): each segment of the absolute path percent-encoded.
  function urlDeFichero(ruta) {
    if (typeof ruta !== 'string' || ruta.charAt(0) !== '/') {
      throw new TypeError('se espera una ruta absoluta');
    }
    return 'quendra-fichero://localhost' + ruta.split('/').map(encodeURIComponent).join('/');
  }

  new QWebChannel(transporte, function (canal) {
    puente = canal.objects.quendra;
    puente.respuesta.connect(function (doc, id, ok, tipo, valor) {
      if (doc !== documento) return;
      var p = pendientes.get(id);
      if (!p) return;
      pendientes.delete(id);
      if (!ok) { p.rechazar(valor); return; }
      var resultado;
      try {
        resultado = tipo === 'bytes' ? deBase64(valor) : JSON.parse(valor);
      } catch (e) {
        p.rechazar(String(e));
        return;
      }
      p.resolver(resultado);
    });
    puente.evento.connect(function (nombre, carga) {
      var mapa = oyentes.get(nombre);
      if (!mapa) return;
      var valor;
      try { valor = JSON.parse(carga); } catch (e) { return; }
      mapa.forEach(function (manejador, id) {
        try {
          manejador(Object.freeze({ event: nombre, id: Number(id), payload: valor }));
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    });
    puente.aviso.connect(function (doc, canal, carga) {
      if (doc !== documento) return;
      var f = canales.get(canal);
      if (!f) return;
      var valor;
      try { valor = JSON.parse(carga); } catch (e) { return; }
      try { f(valor); } catch (e) { setTimeout(function () { throw e; }); }
    });
    var acciones = cola;
    cola = [];
    acciones.forEach(function (accion) { accion(); });
  });

  Object.defineProperty(window, 'quendra', {
    value: Object.freeze(Object.assign({}, operaciones, {
      invoke: invoke, listen: listen, emit: emit, emitTo: emitTo, urlDeFichero: urlDeFichero
    })),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
