// Step 3 (检测数据源): one search per keyword of the task, in sequence; the findings, the
// recommended sites without repeats, and the sites confirmed for the task.
Object.assign(WorkbenchPage, {
  addedSources: [],
  searchResults: null,

  // The task's keywords: its summary split at ",", trimmed, empty parts dropped.
  _keywords: function () {
    return String((this.task && this.task.summary) || '').split(',').map(function (part) {
      return part.trim();
    }).filter(function (part) { return part !== ''; });
  },

  loadDataSourceUI: function () {
    var self = this;
    return this._taskSources().then(function (list) {
      self.addedSources = list;
      self.renderDataSourceUI();
    });
  },

  renderDataSourceUI: function () {
    var box = document.getElementById('ds-search-area');
    if (!box) return;
    var self = this;
    var html = '<div class="ds-toolbar"><button class="btn btn-primary" id="ds-search-btn" ' +
      'data-action="startSearch">🔍 检测数据源</button>' +
      '<span class="text-secondary">对优化关键词逐一搜索可用数据源</span></div>' +
      '<div id="ds-loading" class="ds-loading" style="display:none">正在检测数据源，可能会花数十秒时间，请稍后...</div>';
    if (this.addedSources.length) {
      html += '<div class="wb-line"><b>已确认数据源：</b></div><table class="data-table ds-added-table">' +
        '<thead><tr><th>名称</th><th>URL</th><th>来源关键词</th><th>操作</th></tr></thead><tbody>' +
        this.addedSources.map(function (source) {
          return '<tr><td>' + App.esc(source.name) + '</td><td>' + self._addressHtml(source.url) +
            '</td><td>' + App.esc(source.keyword) + '</td><td><button class="btn btn-danger btn-sm" ' +
            'data-action="onRemoveSource" data-id="' + App.esc(source.id) + '">删除</button></td></tr>';
        }).join('') + '</tbody></table>';
    }
    html += '<div id="ds-results"></div>';
    box.innerHTML = html;
    PageActions.wire(box, this);
  },

  startSearch: function () {
    var self = this;
    var keywords = this._keywords();
    if (!keywords.length) {
      alert('没有优化关键词，请先完成步骤1');
      return;
    }
    var website = this.task.site_url || '';
    var aiClient = this.task.ai_client || '';
    var button = document.getElementById('ds-search-btn');
    var loading = document.getElementById('ds-loading');
    var results = document.getElementById('ds-results');
    if (button) {
      button.disabled = true;
      button.textContent = '⏳ 检测中...';
    }
    if (loading) loading.style.display = '';
    if (results) results.innerHTML = '';

    var merged = { ok: '1', results: [], web: [] };
    var chain = Promise.resolve();
    keywords.forEach(function (keyword) {
      chain = chain.then(function () {
        return hostInvoke('search_data_source', {
          keyword: keyword, website: website, ai_client: aiClient
        }).then(function (reply) {
          reply = reply || {};
          if (reply.ok === '0') merged.ok = '0';
          (reply.results || []).forEach(function (text) {
            merged.results.push({ kw: keyword, text: text });
          });
          (reply.web || []).forEach(function (site) {
            merged.web.push({ kw: keyword, name: (site && site.name) || '', url: (site && site.url) || '' });
          });
        }, function (error) {
          merged.results.push({ kw: keyword, text: '请求失败: ' + ((error && error.message) || '') });
          merged.ok = '0';
        });
      });
    });
    return chain.then(function () {
      self.searchResults = merged;
      self.renderSearchResults();
      var doneButton = document.getElementById('ds-search-btn');
      if (doneButton) {
        doneButton.disabled = false;
        doneButton.textContent = '🔍 检测数据源';
      }
      var doneLoading = document.getElementById('ds-loading');
      if (doneLoading) doneLoading.style.display = 'none';
    });
  },

  isSourceAdded: function (name, url) {
    return this.addedSources.some(function (source) {
      return source.name === name && source.url === url;
    });
  },

  renderSearchResults: function () {
    var box = document.getElementById('ds-results');
    if (!box || !this.searchResults) return;
    var found = this.searchResults;
    if (found.ok === '1') {
      box.innerHTML = '<div class="ds-verdict ds-verdict-ok"><b class="text-success">✅ 检测通过</b>' +
        ' — 当前优化已达标，无需进一步优化数据源。</div>';
      return;
    }
    var self = this;
    var html = '<div class="ds-verdict ds-verdict-warn"><b class="text-warning">⚠ 需要优化</b>' +
      ' — 以下为检测到的问题和建议数据源：</div>';
    if (found.results.length) {
      html += '<div class="wb-line"><b>检测结果：</b></div>' + found.results.map(function (result) {
        return '<div class="ds-result-line"><span class="text-primary">[' + App.esc(result.kw) +
          ']</span> ' + App.esc(result.text) + '</div>';
      }).join('');
    }
    if (found.web.length) {
      var seen = {};
      var rows = found.web.filter(function (site) {
        var key = site.name + '|' + site.url;
        if (seen.hasOwnProperty(key)) return false;
        seen[key] = true;
        return true;
      });
      html += '<div class="wb-line ds-recommend-head"><b>推荐数据源：</b><label class="ds-select-all-label">' +
        '<input type="checkbox" id="ds-select-all" data-action="onToggleSelectAll" data-event="change"> 全选</label></div>' +
        '<table class="data-table ds-web-table"><thead><tr><th>选择</th><th>名称</th><th>URL</th><th>关键词</th>' +
        '<th>操作</th></tr></thead><tbody>' + rows.map(function (site) {
          var added = self.isSourceAdded(site.name, site.url);
          var values = ' data-name="' + App.esc(site.name) + '" data-url="' + App.esc(site.url) +
            '" data-kw="' + App.esc(site.kw) + '"';
          return '<tr><td><input type="checkbox" class="ds-check-row"' + values +
            (added ? ' checked disabled' : '') + '></td><td>' + App.esc(site.name) + '</td><td>' +
            self._addressHtml(site.url) + '</td><td>' + App.esc(site.kw) + '</td><td>' +
            (added ? '✅' : '<button class="btn btn-outline btn-sm" data-action="onAddSource"' + values +
              '>+</button>') + '</td></tr>';
        }).join('') + '</tbody></table>';
    }
    box.innerHTML = html;
    PageActions.wire(box, this);
  },

  onAddSource: function (node) {
    return this.addSource(node.dataset.name, node.dataset.url, node.dataset.kw);
  },

  addSource: function (name, url, keyword) {
    var self = this;
    var taskId = this.task.id;
    return hostInvoke('add_data_source', {
      task_id: taskId, name: name, url: url, keyword: keyword
    }).then(function (reply) {
      var redraw = function () {
        self.renderDataSourceUI();
        if (self.searchResults) self.renderSearchResults();
      };
      return hostInvoke('list_data_sources', { task_id: taskId }).then(function (list) {
        self.addedSources = list || [];
        redraw();
      }, function () {
        self.addedSources.push({ id: (reply && reply.id) || 0, name: name, url: url, keyword: keyword });
        redraw();
      });
    }, function (error) {
      alert('添加失败: ' + ((error && error.message) || ''));
    });
  },

  onRemoveSource: function (node) { return this.removeSource(Number(node.dataset.id)); },

  removeSource: function (id) {
    var self = this;
    if (!confirm('确定删除该数据源吗？')) return;
    return hostInvoke('delete_data_source', { id: id }).then(function () {
      self.addedSources = self.addedSources.filter(function (source) { return source.id !== id; });
      self.renderDataSourceUI();
    }, function (error) {
      alert('删除失败: ' + ((error && error.message) || ''));
    });
  },

  onToggleSelectAll: function (node) { this.toggleSelectAll(node); },

  toggleSelectAll: function (box) {
    var rows = document.querySelectorAll('.ds-check-row');
    for (var i = 0; i < rows.length; i++) {
      if (!rows[i].disabled) rows[i].checked = box.checked;
    }
  },

  // Stores the ticked sites when the user leaves step 3. A failed store is reported; the
  // task advances all the same.
  completeDataSourceStep: function () {
    var self = this;
    var sources = [];
    var rows = document.querySelectorAll('.ds-check-row');
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      if (row.checked && !row.disabled && row.dataset.name && row.dataset.url) {
        sources.push({ name: row.dataset.name, url: row.dataset.url, keyword: row.dataset.kw || '' });
      }
    }
    if (!sources.length) return Promise.resolve();
    var taskId = this.task.id;
    return hostInvoke('batch_add_data_sources', { task_id: taskId, sources: sources }).then(function (reply) {
      reply = reply || {};
      if (reply.added > 0) {
        alert('已添加 ' + reply.added + ' 个数据源到数据源管理' +
          (reply.skipped > 0 ? '（跳过 ' + reply.skipped + ' 个已存在）' : ''));
      }
      hostInvoke('list_data_sources', { task_id: taskId }).then(function (list) {
        self.addedSources = list || [];
      }, function () {});
    }, function (error) {
      var message = (error && error.message) || '';
      console.error('[批量添加数据源] 失败: ' + message);
      alert('批量添加数据源失败: ' + message);
    });
  }
});
