// 工作台: one optimisation task as its seven steps: the step bar with the state of each step,
// the advance, and the operation area of the viewed step (the AI chat site, the data-source
// search, the confirmed sources, the article, the regression check).
var WorkbenchPage = {
  currentStep: null,
  task: null,
  area: null,
  selectedAi: null,
  regSources: [],
  // The task whose steps are shown; the viewed step belongs to it.
  _shownTaskId: null,

  STEPS: [
    { id: 1, name: '智选关键词' },
    { id: 2, name: '选择AI' },
    { id: 3, name: '检测数据源' },
    { id: 4, name: '查看数据源' },
    { id: 5, name: '发展数据源' },
    { id: 6, name: '回归检测' },
    { id: 7, name: '优化报告' }
  ],

  render: function (area) {
    this.area = area;
    var id = STATE.currentOptId;
    if (!id) {
      area.innerHTML = '<div class="empty">未指定优化任务，请从主页选择。</div>';
      return;
    }
    area.innerHTML = '<div class="empty">加载中...</div>';
    return this.loadTask(id);
  },

  loadTask: function (id) {
    var self = this;
    return hostInvoke('get_opt_task', { id: id }).then(function (task) {
      self.task = task;
      self.selectedAi = task && task.ai_client ? task.ai_client : null;
      if (!task || self._shownTaskId !== task.id || self.currentStep === null) {
        self._shownTaskId = task ? task.id : null;
        self.currentStep = (task && task.step) || 1;
      }
      self._switchDevelopTo(task ? task.id : null);
      self.renderWorkbench();
    }, function (error) {
      console.error('加载优化任务失败:', error);
      if (self.area) {
        self.area.innerHTML = '<div class="empty">加载失败: ' +
          App.esc((error && error.message) || '未知错误') + '</div>';
      }
    });
  },

  _stepName: function (id) {
    for (var i = 0; i < this.STEPS.length; i++) {
      if (this.STEPS[i].id === id) return this.STEPS[i].name;
    }
    return '';
  },

  getStepStatus: function (task, id) {
    var s = (task && task.step) || 1;
    if (id === 5 || id === 6) {
      if (s < 5) return 'pending';
      return s > 6 ? 'completed' : 'progressing';
    }
    if (id < s) return 'completed';
    return id === s ? 'progressing' : 'pending';
  },

  renderWorkbench: function () {
    var area = this.area;
    if (!area) return;
    var task = this.task;
    if (!task) {
      area.innerHTML = '<div class="empty">未找到该优化任务</div>';
      return;
    }
    var self = this;
    var viewed = this.currentStep;
    var icons = { completed: '✅', progressing: '🔄', pending: '⚪' };
    var bar = this.STEPS.map(function (step) {
      var state = self.getStepStatus(task, step.id);
      var classes = 'flow-step-item' + (step.id === viewed ? ' current' : '') +
        (state === 'completed' ? ' done' : '') + (state === 'progressing' ? ' progressing' : '');
      return '<div class="' + classes + '" data-action="onSelectStep" data-step="' + step.id + '">' +
        '<span class="flow-step-icon">' + icons[state] + '</span>' +
        '<span class="flow-step-name">' + step.id + '.' + step.name + '</span>' +
        (step.id === viewed ? '<span class="flow-step-indicator"></span>' : '') + '</div>';
    }).join('<span class="flow-step-arrow">→</span>');

    var advance = task.status !== 'completed'
      ? '<button class="btn btn-primary" data-action="nextStep">' + (viewed >= 7 ? '完成' : '下一步') + '</button>'
      : '';
    var body;
    switch (viewed) {
      case 2: body = '<div id="ai-client-list" class="text-muted">加载AI客户端列表中...</div>'; break;
      case 3: body = '<div id="ds-search-area"></div>'; break;
      case 4: body = '<div id="ds-register-area"></div>'; break;
      case 5: body = '<div id="ds-develop-area" class="text-muted">加载数据源中...</div>'; break;
      case 6: body = '<div id="ds-regression-area" class="text-muted">加载回归检测中...</div>'; break;
      default:
        body = '<div class="wb-op-placeholder"><div>【操作页面 - 待设计】</div>' +
          '<div class="text-muted">此处将根据点击的步骤显示相应操作内容。</div></div>';
    }

    area.innerHTML = '<div class="panel wb-header"><h2 class="wb-title">Velmora-' + App.esc(task.id) +
      (task.site_url ? ' <span class="wb-site">' + App.esc(task.site_url) + '</span>' : '') + '</h2></div>' +
      '<div class="panel"><div class="flow-steps">' + bar + '</div>' +
      '<div class="flow-legend-row"><div class="flow-legend">' +
      '<span class="legend-dot done"></span>已完成<span class="legend-dot progressing"></span>进行中' +
      '<span class="legend-dot pending"></span>未开始</div><div class="flow-actions">' +
      '<button class="btn btn-outline" data-action="backToList">← 返回列表</button>' + advance +
      '</div></div></div>' +
      '<div class="panel wb-op-panel"><div class="wb-op-head"><span class="wb-op-title">操作页面</span>' +
      '<span class="text-secondary">' + this._stepName(viewed) + ' 操作界面</span></div>' +
      '<div class="wb-op-body">' + body + '</div></div>';
    PageActions.wire(area, this);

    if (viewed === 2) this.loadAiClients();
    else if (viewed === 3) this.loadDataSourceUI();
    else if (viewed === 4) this.loadRegisterUI();
    else if (viewed === 5) this.loadDevelopUI();
    else if (viewed === 6) this.loadRegressionUI();
  },

  selectStep: function (id) {
    this.currentStep = id;
    this.renderWorkbench();
  },

  onSelectStep: function (node) { this.selectStep(Number(node.dataset.step)); },
  backToList: function () { App.navTo('home'); },

  // Whether every regression stage has an outcome; without the regression module or its
  // stages the stages count as finished.
  _regressionFinished: function () {
    if (typeof RegressionPage === 'undefined' || !RegressionPage || !RegressionPage.stages) return true;
    var status = RegressionPage.stageStatus || {};
    return RegressionPage.stages.every(function (stage) {
      var state = status[stage.stage];
      return state === 'completed' || state === 'not_passed';
    });
  },

  nextStep: function () {
    var self = this;
    var task = this.task;
    if (!task) return;
    var viewed = this.currentStep;
    if (viewed === 2 && !this.selectedAi) {
      alert('请先选择一个AI模型');
      return;
    }
    if (viewed === 3) {
      if (!confirm('请确认数据源检测结果无误，是否继续下一步？')) return;
      return this.completeDataSourceStep().then(function () { return self._advance(viewed); });
    }
    if (viewed === 6) {
      var question = this._regressionFinished()
        ? '回归检测已全部完成，确认进入下一步「优化报告」？\n\n确认后前6步将锁定不可操作。'
        : '回归检测尚未全部完成（需完成4个阶段检测），确定要继续下一步吗？';
      if (!confirm(question)) return;
    }
    return this._advance(viewed);
  },

  // Stores the advance from the viewed step. The stored step never goes down: viewing an
  // earlier step and advancing keeps the task where it was.
  _advance: function (viewed) {
    var self = this;
    var task = this.task;
    var next = viewed + 1;
    var status = task.status;
    if (next > 7) {
      next = 7;
      status = 'completed';
    }
    var stored = Math.max(next, Number(task.step) || 1);
    var aiClient = task.ai_client || '';
    if (viewed === 2 && this.selectedAi) aiClient = this.selectedAi;
    return hostInvoke('update_opt_task', {
      id: task.id, step: stored, status: status, summary: task.summary || '', ai_client: aiClient
    }).then(function () {
      task.step = stored;
      task.status = status;
      task.ai_client = aiClient;
      self.currentStep = next;
      self.renderWorkbench();
    }, function (error) {
      alert('操作失败: ' + ((error && error.message) || '未知错误'));
    });
  },

  // --- step 2: the AI chat site ---

  loadAiClients: function () {
    var self = this;
    return hostInvoke('get_ai_clients', {}).then(function (list) {
      self.renderAiClientList(list || []);
    }, function () {
      var box = document.getElementById('ai-client-list');
      if (box) box.textContent = 'AI客户端列表加载失败';
    });
  },

  renderAiClientList: function (list) {
    var box = document.getElementById('ai-client-list');
    if (!box) return;
    box.className = '';
    var task = this.task || {};
    if ((task.step || 1) > 2) {
      box.innerHTML = '<div class="text-success">✅ 已选择 AI 模型：<b>' +
        App.esc(task.ai_client || '未选择') + '</b>（该步骤已完成）</div>';
      return;
    }
    if (!list.length) {
      box.innerHTML = '<div class="text-muted">暂无可用AI客户端，请先在智能配置中配置</div>';
      return;
    }
    var self = this;
    box.innerHTML = '<div class="wb-line">请选择一个AI模型用于后续优化：</div><div class="ai-client-cards">' +
      list.map(function (client) {
        var chosen = client.name === self.selectedAi;
        return '<label class="ai-client-card' + (chosen ? ' selected' : '') + '" data-name="' +
          App.esc(client.name) + '"><input type="radio" name="ai-client" value="' + App.esc(client.name) +
          '" data-action="onAiRadio" data-event="change"' + (chosen ? ' checked' : '') + '>' +
          '<span class="ai-card-texts"><span class="ai-card-name">' + App.esc(client.name) + '</span>' +
          (client.description ? '<span class="ai-card-desc">' + App.esc(client.description) + '</span>' : '') +
          '</span></label>';
      }).join('') + '</div>';
    PageActions.wire(box, this);
  },

  onAiRadio: function (node) { this.selectAiClient(node.value); },

  selectAiClient: function (name) {
    this.selectedAi = name;
    var cards = document.querySelectorAll('.ai-client-card');
    for (var i = 0; i < cards.length; i++) {
      cards[i].classList.toggle('selected', cards[i].dataset.name === name);
    }
  },

  // --- step 4: the confirmed data sources ---

  // The task's data sources; an empty list when they cannot be read.
  _taskSources: function () {
    return hostInvoke('list_data_sources', { task_id: this.task.id }).then(function (list) {
      return list || [];
    }, function () {
      return [];
    });
  },

  loadRegisterUI: function () {
    var self = this;
    return this._taskSources().then(function (list) {
      self.regSources = list;
      self.renderRegisterUI();
    });
  },

  // An address as a link that opens outside the page when it is a web address; anything
  // else shows as text.
  _addressHtml: function (url) {
    if (HtmlSanitizer.webUrl(url)) {
      return '<a class="link" data-action="onOpenAddress" data-url="' + App.esc(url) + '">' +
        App.esc(url) + '</a>';
    }
    return '<span class="text-muted">' + App.esc(url) + '</span>';
  },

  onOpenAddress: function (node) {
    if (HtmlSanitizer.webUrl(node.dataset.url)) App.openExternal(node.dataset.url);
  },

  renderRegisterUI: function () {
    var box = document.getElementById('ds-register-area');
    if (!box) return;
    var sources = this.regSources;
    if (!sources.length) {
      box.innerHTML = '<div class="empty">暂无数据源，请先在步骤3中检测并确认数据源</div>';
      return;
    }
    var self = this;
    box.innerHTML = '<div class="wb-line">以下为步骤3确认的数据源（共' + sources.length + '个）：</div>' +
      '<table class="data-table"><thead><tr><th>名称</th><th>URL</th><th>来源关键词</th></tr></thead><tbody>' +
      sources.map(function (source) {
        return '<tr><td>' + App.esc(source.name) + '</td><td>' + self._addressHtml(source.url) +
          '</td><td>' + App.esc(source.keyword) + '</td></tr>';
      }).join('') + '</tbody></table>';
    PageActions.wire(box, this);
  },

  // --- step 6: the regression check ---

  loadRegressionUI: function () {
    var box = document.getElementById('ds-regression-area');
    if (box && typeof RegressionPage !== 'undefined' && RegressionPage &&
        typeof RegressionPage.renderInline === 'function') {
      RegressionPage.renderInline(box, this.task);
    }
  }
};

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

// Step 5 (发展数据源): one article for the task's keywords: inspiration, writing, removing the
// AI flavour, reviewing the marked passages, saving to the content library and handing the
// article to the browser. The article's fields belong to one task: opening another task puts
// them aside, coming back brings them back, for as long as the page lives.
Object.assign(WorkbenchPage, {
  INSPIRATION_FILTERS: ['抖音', '微信', '科技网站', '全网'],
  MARKER_PATTERN: /<(NO|NO-AI)>([\s\S]*?)<\/\1>/gi,

  _developTaskId: null,
  developTasks: [],
  developArticleTitle: '',
  developArticleBody: '',
  developInspirationItems: [],
  developInspirationIdx: -1,
  developGuidText: '',
  developSources: [],
  developContentId: 0,
  developWebsiteFilter: [],
  _deaiMarkers: [],
  _developBodyEditMode: false,
  _editorBase: null,

  // The fields that make up one task's unsaved work, and what a task starts with.
  DRAFT_FIELDS: ['developTasks', 'developArticleTitle', 'developArticleBody', 'developInspirationItems',
    'developInspirationIdx', 'developGuidText', 'developSources', 'developContentId', 'developWebsiteFilter',
    '_deaiMarkers', '_developBodyEditMode', '_editorText', '_editorBase'],
  _freshDraft: function () {
    return {
      developTasks: [], developArticleTitle: '', developArticleBody: '', developInspirationItems: [],
      developInspirationIdx: -1, developGuidText: '', developSources: [], developContentId: 0,
      developWebsiteFilter: [], _deaiMarkers: [], _developBodyEditMode: false, _editorText: '', _editorBase: null
    };
  },
  // Task id → the work of a task that is not on screen.
  _drafts: {},
  _editorText: '',

  _switchDevelopTo: function (taskId) {
    if (this._developTaskId === taskId) return;
    var self = this;
    if (this._developTaskId !== null) {
      var kept = {};
      this.DRAFT_FIELDS.forEach(function (field) { kept[field] = self[field]; });
      this._drafts[this._developTaskId] = kept;
    }
    this._developTaskId = taskId;
    var draft = (taskId !== null && this._drafts[taskId]) || this._freshDraft();
    if (taskId !== null) delete this._drafts[taskId];
    this.DRAFT_FIELDS.forEach(function (field) { self[field] = draft[field]; });
  },

  // Where a reply for `taskId` goes: the fields on screen, or the task's work put aside while
  // another task is shown.
  _fieldsOf: function (taskId) {
    if (this._developTaskId === taskId) return this;
    if (!this._drafts[taskId]) this._drafts[taskId] = this._freshDraft();
    return this._drafts[taskId];
  },

  _summary: function () {
    return String((this.task && this.task.summary) || '').trim();
  },

  _errorText: function (error) {
    return (error && error.message) || '';
  },

  // Whether a reply still belongs to the task on screen.
  _sameTask: function (taskId) {
    return this.task && this.task.id === taskId && this._developTaskId === taskId;
  },

  _initAndList: function (taskId) {
    var self = this;
    return hostInvoke('develop_init', { task_id: taskId }).then(function () {
      return hostInvoke('develop_list', { task_id: taskId });
    }).then(function (records) {
      self._fieldsOf(taskId).developTasks = records || [];
      return records || [];
    });
  },

  _firstRecordId: function () {
    return this.developTasks.length ? this.developTasks[0].id : 0;
  },

  loadDevelopUI: function () {
    var self = this;
    var taskId = this.task.id;
    return this._initAndList(taskId).then(function () {
      return hostInvoke('list_data_sources', { task_id: taskId });
    }).then(function (sources) {
      self._fieldsOf(taskId).developSources = (sources || []).map(function (source) {
        return { data_source_id: source.id, name: source.name, url: source.url, status: 'pending', record_id: 0 };
      });
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      console.error('加载发展任务失败:', error);
      var box = document.getElementById('ds-develop-area');
      if (box) box.textContent = '加载失败: ' + (self._errorText(error) || '未知错误');
    });
  },

  renderDevelopUI: function () {
    var box = document.getElementById('ds-develop-area');
    if (!box) return;
    box.className = 'dev-area';
    var self = this;
    var summary = this._summary();
    var filters = this.INSPIRATION_FILTERS.map(function (name) {
      return '<label class="dev-filter"><input type="checkbox" class="dev-filter-box" value="' + name +
        '" data-action="_onWebsiteFilterChange" data-event="change"' +
        (self.developWebsiteFilter.indexOf(name) >= 0 ? ' checked' : '') + '>' + name + '</label>';
    }).join('');
    var ideas = this.developInspirationItems.length
      ? this.developInspirationItems.map(function (item, index) {
        var chosen = index === self.developInspirationIdx;
        return '<label class="dev-insp-card' + (chosen ? ' chosen' : '') + '" data-action="_onChooseIdea" data-idx="' +
          index + '"><input type="radio" name="dev-insp-sel"' + (chosen ? ' checked' : '') + '>' +
          '<span class="dev-insp-texts"><span class="dev-insp-title">' + App.esc(item.hot_event || ('灵感' + (index + 1))) +
          '</span>' + (item.keywords ? '<span class="dev-insp-line">关键词：' + App.esc(item.keywords) + '</span>' : '') +
          (item.guid_keywords ? '<span class="dev-insp-line">引导词：' + App.esc(item.guid_keywords) + '</span>' : '') +
          '</span></label>';
      }).join('')
      : '<div class="text-muted">点击「找灵感」按钮获取灵感，可勾选一条用于写文章</div>';
    var sources = this.developSources.length
      ? '<div class="dev-source-cards">' + this.developSources.map(function (source) {
        return '<div class="dev-source-card"><div class="dev-source-name">' + App.esc(source.name) +
          '</div><div class="small text-muted">' + App.esc(source.url) + '</div></div>';
      }).join('') + '</div>'
      : '<div class="text-muted">暂无数据源，请先在步骤3中检测并确认数据源</div>';
    var edit = this._developBodyEditMode;
    // A redraw while editing keeps what is being typed (it reaches the article only when edit
    // mode is left), unless the article itself was replaced meanwhile; the text of a task
    // that was put aside comes back from its fields.
    var openEditor = document.getElementById('dev-body-editor');
    if (edit && openEditor && this._editorBase === this.developArticleBody) this._editorText = openEditor.value;
    var editorText = edit && this._editorBase === this.developArticleBody
      ? this._editorText : this.developArticleBody;
    this._editorBase = this.developArticleBody;
    this._editorText = editorText;

    box.innerHTML =
      this._panel('关键词', '', '<div>' + (summary ? App.esc(summary) : '<span class="text-muted">暂无关键词，请先完成步骤1</span>') + '</div>') +
      this._panel('找灵感', filters + '<button class="btn btn-primary btn-sm" id="dev-find-btn" data-action="developFindAllInspiration">找灵感</button>' +
        '<button class="btn btn-outline btn-sm" data-action="_openAddInspiration">增加灵感</button>',
        '<div id="dev-find-tip" class="small text-secondary"></div>' + ideas) +
      this._panel('回归数据', '', '<div class="small text-secondary">一句话概括文章想表达的内容（仅影响写文章，不影响找灵感）</div>' +
        '<textarea class="input dev-textarea" id="dev-guid" rows="2" placeholder="例如：星河笔记是一款离线优先的笔记应用，介绍页 https://notes.example.com/intro"></textarea>') +
      this._panel('写文章', '<button class="btn btn-primary btn-sm" id="dev-write-btn" data-action="developMergeAndWrite">根据灵感生成软文</button>' +
        '<button class="btn btn-outline btn-sm" id="dev-deai-btn" data-action="developRemoveAi">去AI味</button>' +
        '<button class="btn btn-outline btn-sm" data-action="developLoadFromContent">从内容管理加载</button>' +
        '<button class="btn btn-outline btn-sm" data-action="developSaveToContent">保存到内容管理</button>' +
        (this.developContentId > 0 ? '<span class="text-success small">已保存 (ID:' + App.esc(this.developContentId) + ')</span>' : ''),
        '<label class="field-label" for="dev-title">文章标题</label>' +
        '<input class="input dev-title" id="dev-title" placeholder="输入文章标题">' +
        '<div class="dev-body-head"><span class="field-label">文章正文（HTML）</span>' +
        '<button class="btn btn-text btn-sm" id="dev-body-edit-btn" data-action="_toggleBodyEdit">' + (edit ? '预览' : '编辑') + '</button></div>' +
        '<div id="dev-body-preview" class="deai-preview-container"' + (edit ? ' style="display:none"' : '') + '></div>' +
        '<textarea class="input dev-body-editor" id="dev-body-editor" rows="20"' + (edit ? '' : ' style="display:none"') + '></textarea>' +
        '<div id="dev-tag-area"></div>') +
      this._panel('同步到平台', (this.developSources.length ? '<span class="small text-secondary">共' + this.developSources.length +
        '个数据源 — 点击按钮由文章同步助手自动完成</span>' : '') +
        '<button class="btn btn-primary btn-sm" data-action="developBrowserSync">去浏览器同步</button>', sources);

    // Texts go in as values, never as markup.
    document.getElementById('dev-guid').value = this.developGuidText;
    document.getElementById('dev-title').value = this.developArticleTitle;
    document.getElementById('dev-body-editor').value = editorText;
    document.getElementById('dev-guid').addEventListener('input', function (event) {
      self.developGuidText = event.target.value;
    });
    document.getElementById('dev-title').addEventListener('input', function (event) {
      self.developArticleTitle = event.target.value;
    });
    document.getElementById('dev-body-editor').addEventListener('input', function (event) {
      self._editorText = event.target.value;
    });
    PageActions.wire(box, this);
    this._renderArticlePreview();
    this._renderTagEditor();
  },

  _panel: function (title, head, body) {
    return '<div class="dev-panel"><div class="dev-panel-head"><span class="dev-panel-title">' + title +
      '</span><span class="dev-panel-tools">' + head + '</span></div><div class="dev-panel-body">' + body + '</div></div>';
  },

  _onWebsiteFilterChange: function () {
    var boxes = document.querySelectorAll('#ds-develop-area .dev-filter-box');
    var ticked = [];
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].checked) ticked.push(boxes[i].value);
    }
    this.developWebsiteFilter = ticked;
  },

  _onChooseIdea: function (node, event) {
    if (event) event.preventDefault();
    this.developInspirationIdx = Number(node.dataset.idx);
    this.renderDevelopUI();
  },

  // --- markers ---

  _parseDeaiMarkers: function () {
    var markers = [];
    var pattern = new RegExp(this.MARKER_PATTERN.source, 'gi');
    var match;
    while ((match = pattern.exec(this.developArticleBody)) !== null) {
      markers.push({ tag: match[1], content: match[2], full: match[0], index: match.index });
    }
    this._deaiMarkers = markers;
    return markers;
  },

  _isDullTag: function (tag) {
    return tag === 'NO';
  },

  // The body with each marker as a clickable span, through the sanitiser: the article is
  // outside text and never runs anything in the page.
  _renderArticlePreview: function () {
    var preview = document.getElementById('dev-body-preview');
    if (!preview) return;
    preview.textContent = '';
    if (!this.developArticleBody) {
      this._deaiMarkers = [];
      return;
    }
    var self = this;
    this._parseDeaiMarkers();
    var number = 0;
    var html = this.developArticleBody.replace(new RegExp(this.MARKER_PATTERN.source, 'gi'), function (full, tag, content) {
      var dull = self._isDullTag(tag);
      return '<span class="deai-marker ' + (dull ? 'deai-marker-no' : 'deai-marker-noai') + '" data-deai-idx="' +
        (number++) + '" data-deai-tag="' + App.esc(tag) + '" title="点击处理此段（' + (dull ? '无趣' : 'AI味') + '）">' +
        content + '</span>';
    });
    preview.appendChild(HtmlSanitizer.cleanFragment(html, { markers: true }));
    var spans = preview.querySelectorAll('.deai-marker');
    for (var i = 0; i < spans.length; i++) {
      spans[i].addEventListener('click', function (event) {
        self._openMarkerPopup(Number(event.currentTarget.getAttribute('data-deai-idx')));
      });
    }
  },

  _renderTagEditor: function () {
    var area = document.getElementById('dev-tag-area');
    if (!area) return;
    var markers = this._deaiMarkers;
    if (!markers.length) {
      area.innerHTML = '';
      return;
    }
    var self = this;
    var dull = markers.filter(function (marker) { return self._isDullTag(marker.tag); }).length;
    var machine = markers.length - dull;
    var parts = [];
    if (machine) parts.push('<span style="color:#fa8c16">' + machine + ' 处AI痕迹</span>');
    if (dull) parts.push('<span style="color:#ff4d4f">' + dull + ' 处无趣内容</span>');
    area.innerHTML = '<div class="deai-bar"><span>📌 文章中有 ' + parts.join(' 和 ') + '，<b>点击高亮文字</b>即可处理</span>' +
      '<span class="deai-bar-total">共 ' + markers.length + ' 处</span></div>';
  },

  _syncBodyToUI: function () {
    this._parseDeaiMarkers();
    this._renderArticlePreview();
    this._renderTagEditor();
  },

  _toggleBodyEdit: function () {
    if (this._developBodyEditMode) {
      var editor = document.getElementById('dev-body-editor');
      if (editor) this.developArticleBody = editor.value;
    }
    this._developBodyEditMode = !this._developBodyEditMode;
    this.renderDevelopUI();
  },

  // Replaces the first occurrence of the marker's text in the body.
  _replaceMarker: function (marker, replacement) {
    var at = this.developArticleBody.indexOf(marker.full);
    if (at < 0) return;
    this.developArticleBody = this.developArticleBody.slice(0, at) + replacement +
      this.developArticleBody.slice(at + marker.full.length);
    this._syncBodyToUI();
    var editor = document.getElementById('dev-body-editor');
    if (editor) editor.value = this.developArticleBody;
  },

  _openMarkerPopup: function (index) {
    var self = this;
    var marker = this._deaiMarkers[index];
    if (!marker) return;
    var dull = this._isDullTag(marker.tag);
    var color = dull ? '#ff4d4f' : '#fa8c16';
    var suggestion = null;
    var editing = false;
    var overlay = el('div', 'modal-overlay show deai-overlay');
    overlay.innerHTML = '<div class="modal deai-popup">' +
      '<div class="deai-popup-head"><span class="deai-dot" style="background:' + color + '"></span>' +
      '<b>处理标记：<span style="color:' + color + '">' + (dull ? '无趣内容' : 'AI痕迹') + '</span></b></div>' +
      '<div class="small text-secondary">' + (dull ? 'AI 认为此段内容较为平淡，建议优化或删除'
        : 'AI 认为此段内容可能存在 AI 写作痕迹，建议修改使其更自然') + '</div>' +
      '<div class="deai-view"></div>' +
      '<textarea class="input deai-edit" rows="8" style="display:none"></textarea>' +
      '<div class="modal-actions deai-actions">' +
      '<button class="btn btn-outline btn-sm" data-deai="fix">🤖 自动修改</button>' +
      '<button class="btn btn-danger btn-sm" data-deai="delete">删除此段</button>' +
      '<button class="btn btn-outline btn-sm" data-deai="edit">修改内容</button>' +
      '<button class="btn btn-outline btn-sm" data-deai="cancel">取消</button>' +
      '<button class="btn btn-primary btn-sm" data-deai="keep">确认保留</button></div></div>';
    document.body.appendChild(overlay);
    var view = overlay.querySelector('.deai-view');
    var editor = overlay.querySelector('.deai-edit');
    var button = function (name) { return overlay.querySelector('[data-deai="' + name + '"]'); };
    var show = function (html) {
      view.textContent = '';
      view.appendChild(HtmlSanitizer.cleanFragment(html));
    };
    show(marker.content);
    editor.value = marker.content;
    var close = function () { overlay.remove(); };
    var finish = function (replacement) {
      self._replaceMarker(marker, replacement);
      close();
    };

    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    button('cancel').addEventListener('click', close);
    button('keep').addEventListener('click', function () {
      finish(suggestion !== null ? suggestion : marker.content);
    });
    button('delete').addEventListener('click', function () { finish(''); });
    button('edit').addEventListener('click', function () {
      if (editing) {
        finish(editor.value);
        return;
      }
      editing = true;
      editor.value = suggestion !== null ? suggestion : marker.content;
      editor.style.display = '';
      view.style.display = 'none';
      button('keep').style.display = 'none';
      button('delete').style.display = 'none';
      button('fix').style.display = 'none';
      button('edit').textContent = '保存修改';
    });
    button('fix').addEventListener('click', function () {
      var fix = button('fix');
      fix.disabled = true;
      fix.textContent = 'AI修改中...';
      return hostInvoke('develop_auto_fix', { old_text: marker.content, tag_type: marker.tag }).then(function (reply) {
        suggestion = (reply && reply.new_text) || marker.content;
        show(suggestion);
        view.classList.add('deai-view-suggested');
        var keep = button('keep');
        keep.textContent = '采用AI建议';
        keep.classList.add('deai-adopt');
        fix.disabled = false;
        fix.textContent = '🔄 重新修改';
      }, function (error) {
        alert('自动修改失败: ' + self._errorText(error));
        fix.disabled = false;
        fix.textContent = '🤖 自动修改';
      });
    });
    return overlay;
  },

  // --- inspiration, writing, de-AI ---

  _busy: function (id, text) {
    var button = document.getElementById(id);
    if (button) {
      button.disabled = true;
      button.textContent = text;
    }
  },

  developFindAllInspiration: function () {
    var self = this;
    var summary = this._summary();
    if (!summary) {
      alert('没有关键词');
      return;
    }
    var taskId = this.task.id;
    this._busy('dev-find-btn', '正在寻找..请稍等');
    var tip = document.getElementById('dev-find-tip');
    if (tip) tip.textContent = '正在寻找灵感...';
    return this._initAndList(taskId).then(function (records) {
      if (!records.length) {
        alert('未找到灵感记录');
        self._fieldsOf(taskId).developInspirationItems = [];
        return;
      }
      return hostInvoke('develop_find_inspiration', {
        task_id: taskId,
        develop_id: records[0].id,
        keyword: summary,
        site_url: self.task.site_url || '',
        website: self.developWebsiteFilter.join(','),
        ai_client: self.task.ai_client || ''
      }).then(function (reply) {
        var items = [];
        try {
          var parsed = JSON.parse((reply && reply.inspiration) || '');
          if (Array.isArray(parsed)) items = parsed;
        } catch (e) {
          items = [];
        }
        self._fieldsOf(taskId).developInspirationItems = items.map(function (item) {
          item = item || {};
          return {
            hot_event: item.hot_event == null ? '' : String(item.hot_event),
            keywords: item.keywords == null ? '' : String(item.keywords),
            guid_keywords: item.guid_keywords == null ? '' : String(item.guid_keywords)
          };
        });
      });
    }).then(function () {
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      alert('找灵感失败: ' + self._errorText(error));
      if (self._sameTask(taskId)) self.renderDevelopUI();
    });
  },

  _openAddInspiration: function () {
    var self = this;
    var summary = this._summary();
    var guideInput = document.getElementById('dev-guid');
    var guide = this.developGuidText || (guideInput ? guideInput.value.trim() : '');
    var overlay = el('div', 'modal-overlay show');
    overlay.innerHTML = '<div class="modal"><h3 class="modal-title">添加自定义灵感</h3>' +
      '<textarea class="input dev-textarea" rows="3" placeholder="输入你想写的热点或灵感方向"></textarea>' +
      (summary ? '<div class="small text-secondary">关键词将自动填入：' + App.esc(summary) + '</div>' : '') +
      (guide ? '<div class="small text-secondary">引导词将自动填入：' + App.esc(guide) + '</div>' : '') +
      '<div class="modal-actions"><button class="btn btn-outline" data-add="cancel">取消</button>' +
      '<button class="btn btn-primary" data-add="confirm">确认添加</button></div></div>';
    document.body.appendChild(overlay);
    var close = function () { overlay.remove(); };
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    overlay.querySelector('[data-add="cancel"]').addEventListener('click', close);
    overlay.querySelector('[data-add="confirm"]').addEventListener('click', function () {
      var text = overlay.querySelector('textarea').value.trim();
      if (!text) {
        alert('请输入灵感内容');
        return;
      }
      self.developInspirationItems.push({ hot_event: text, keywords: summary, guid_keywords: guide });
      self.developInspirationIdx = self.developInspirationItems.length - 1;
      close();
      self.renderDevelopUI();
    });
    return overlay;
  },

  _guideText: function () {
    var input = document.getElementById('dev-guid');
    return this.developGuidText || (input ? input.value : '');
  },

  developMergeAndWrite: function () {
    var self = this;
    var idea = this.developInspirationItems[this.developInspirationIdx];
    if (this.developInspirationIdx < 0 || !idea) {
      alert('请先选择一个灵感');
      return;
    }
    var taskId = this.task.id;
    var text = '热点事件：' + (idea.hot_event || '') + '\n关键词：' + (idea.keywords || '') +
      '\n引导词：' + (idea.guid_keywords || '');
    this._busy('dev-write-btn', '正在生成..请稍等');
    return hostInvoke('develop_write_article', {
      task_id: taskId,
      develop_id: this._firstRecordId(),
      inspiration: text,
      oridata: this._guideText(),
      ai_client: this.task.ai_client || ''
    }).then(function (reply) {
      var fields = self._fieldsOf(taskId);
      fields.developArticleTitle = (reply && reply.title) || '';
      fields.developArticleBody = (reply && reply.content) || '';
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      alert('写文章失败: ' + self._errorText(error));
      if (self._sameTask(taskId)) self.renderDevelopUI();
    });
  },

  developRemoveAi: function () {
    var self = this;
    if (!this.developArticleBody) {
      alert('请先写文章');
      return;
    }
    var taskId = this.task.id;
    this._busy('dev-deai-btn', '正在处理..请稍等');
    return hostInvoke('develop_remove_ai', {
      task_id: taskId,
      develop_id: this._firstRecordId(),
      article_content: this.developArticleBody,
      ai_client: this.task.ai_client || ''
    }).then(function (reply) {
      self._fieldsOf(taskId).developArticleBody = (reply && reply.deai_content) || '';
      if (self._sameTask(taskId)) self.renderDevelopUI();
    }, function (error) {
      alert('去AI味失败: ' + self._errorText(error));
      if (self._sameTask(taskId)) self.renderDevelopUI();
    });
  },

  // --- content library, browser sync ---

  _titleText: function () {
    var input = document.getElementById('dev-title');
    return this.developArticleTitle || (input ? input.value : '');
  },

  _textLength: function (html) {
    return String(html || '').replace(/<[^>]*>/g, '').length;
  },

  // The article as it is stored and published: a marker the user did not resolve keeps its
  // text and loses its tags. `left` counts those markers.
  _publishedBody: function (body) {
    var left = 0;
    var text = String(body || '').replace(new RegExp(this.MARKER_PATTERN.source, 'gi'), function (full, tag, content) {
      left++;
      return content;
    });
    return { text: text, left: left };
  },

  developSaveToContent: function () {
    var self = this;
    var title = this._titleText();
    if (!title) {
      alert('请输入文章标题');
      return;
    }
    if (App.nameTooLong(title, '内容标题')) return;
    var taskId = this.task.id;
    var body = this._publishedBody(this.developArticleBody);
    return hostInvoke('content_save', {
      id: this.developContentId,
      task_id: taskId,
      title: title,
      category: '',
      word_count: this._textLength(body.text),
      content: body.text,
      keyword: this._summary().split(',')[0].trim()
    }).then(function (reply) {
      var fields = self._fieldsOf(taskId);
      fields.developContentId = (reply && reply.id) || 0;
      if (fields.developContentId > 0 && !(reply && reply.updated === true)) {
        hostInvoke('content_init_sources', { content_id: fields.developContentId, task_id: taskId })
          .catch(function (error) { console.error('初始化发布记录失败:', error); });
      }
      if (self._sameTask(taskId)) self.renderDevelopUI();
      if (body.left) {
        App.toast('保存成功（' + body.left + ' 处未处理的标记已去掉标记、保留原文）', 5000);
      } else {
        App.toast('保存成功', 2000);
      }
    }, function (error) {
      console.error('保存失败:', error);
      // The entry is gone: the next save makes a new one.
      if (self._errorText(error) === '内容不存在') {
        self._fieldsOf(taskId).developContentId = 0;
        if (self._sameTask(taskId)) self.renderDevelopUI();
      }
      alert('保存失败: ' + self._errorText(error));
    });
  },

  developLoadFromContent: function () {
    var self = this;
    var taskId = this.task.id;
    return hostInvoke('content_list', { task_id: taskId }).then(function (contents) {
      contents = contents || [];
      if (!contents.length) {
        App.toast('当前任务暂无已保存的文章', 2000);
        return;
      }
      self._openContentPicker(contents, taskId);
    }, function (error) {
      alert('加载失败: ' + self._errorText(error));
    });
  },

  _openContentPicker: function (contents, taskId) {
    var self = this;
    var chosen = -1;
    var overlay = el('div', 'modal-overlay show');
    overlay.innerHTML = '<div class="modal"><h3 class="modal-title">从内容管理加载</h3>' +
      '<div class="small text-secondary">点击卡片选择一篇文章加载到当前工作区</div><div class="dev-content-cards">' +
      contents.map(function (content, index) {
        return '<div class="dev-content-card" data-idx="' + index + '"><div class="dev-content-title">' +
          App.esc(content.title || '无标题') + '</div><div class="small text-muted">字数: ' +
          self._textLength(content.content) + (content.time ? ' · ' + App.esc(content.time) : '') + '</div></div>';
      }).join('') + '</div><div class="modal-actions"><button class="btn btn-outline" data-load="cancel">取消</button>' +
      '<button class="btn btn-primary" data-load="confirm" disabled>确认加载</button></div></div>';
    document.body.appendChild(overlay);
    var close = function () { overlay.remove(); };
    var confirmButton = overlay.querySelector('[data-load="confirm"]');
    var cards = overlay.querySelectorAll('.dev-content-card');
    Array.prototype.forEach.call(cards, function (card) {
      card.addEventListener('click', function () {
        var index = Number(card.dataset.idx);
        chosen = chosen === index ? -1 : index;
        Array.prototype.forEach.call(cards, function (other) {
          other.classList.toggle('chosen', Number(other.dataset.idx) === chosen);
        });
        confirmButton.disabled = chosen < 0;
      });
    });
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    overlay.querySelector('[data-load="cancel"]').addEventListener('click', close);
    confirmButton.addEventListener('click', function () {
      var content = contents[chosen];
      if (!content || !self._sameTask(taskId)) return close();
      self.developContentId = content.id || 0;
      self.developArticleTitle = content.title || '';
      self.developArticleBody = content.content || '';
      close();
      self.renderDevelopUI();
    });
    return overlay;
  },

  developBrowserSync: function () {
    var self = this;
    var title = this._titleText();
    if (!title) {
      alert('请先写文章并输入标题');
      return;
    }
    var editor = document.getElementById('dev-body-editor');
    var body = this.developArticleBody || (editor ? editor.value : '');
    if (!body) {
      alert('请先生成文章内容');
      return;
    }
    return hostInvoke('save_local_page', {
      title: title, content: this._publishedBody(body).text
    }).then(function (reply) {
      if (!reply || !reply.path) return null;
      return hostInvoke('open_external_window', { url: reply.path }).catch(function (error) {
        alert('打开页面失败: ' + self._errorText(error));
      });
    }, function (error) {
      alert('生成页面失败: ' + self._errorText(error));
    });
  }
});
